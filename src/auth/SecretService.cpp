/*
 * Talks to the freedesktop Secret Service over the session bus using blocking method calls. Every
 * call goes through call(), which records the first failure in m_error and then refuses to send
 * anything more until a caller clears it, so callers read m_error to learn why an operation
 * returned nothing. Secrets travel in a per-thread "plain" session that callInSession opens on
 * first use and reopens once if the service no longer knows it. Unlocking, creating the default
 * collection and confirming a write can each hand back a prompt path. prompt() follows that path
 * by running a local event loop until the Completed signal arrives or the service leaves the bus.
 */
#include "SecretService.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QEventLoop>

namespace wexo {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.secrets");
const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString collectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString itemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString promptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
// The path "/" is the interface's way of saying "no object": no prompt is needed, or no collection
// holds an alias.
const QString noObject = QStringLiteral("/");
// New items go here first; storeItem falls back to ReadAlias and CreateCollection only when this
// path is unknown.
const QString defaultCollectionPath = QStringLiteral("/org/freedesktop/secrets/aliases/default");

// The session this thread's secrets travel in. Opened once, as other clients do, and kept for
// the life of the connection.
thread_local QDBusObjectPath openSession;

// Errors that say an object the call named is not the service's.
bool noSuchObject(const QDBusError& error) {
    // The bus itself answers UnknownObject or UnknownMethod when the path has no object or the
    // object lacks the method; NoSuchObject is the service's own answer.
    return error.type() == QDBusError::UnknownObject || error.type() == QDBusError::UnknownMethod ||
           error.name() == QStringLiteral("org.freedesktop.Secret.Error.NoSuchObject");
}

// Errors that say the session is no longer the service's (the service was restarted).
bool sessionGone(const QDBusError& error) {
    // Any of these on a call made in the session lets callInSession open a new session and try
    // exactly once more.
    return noSuchObject(error) || error.name() == QStringLiteral("org.freedesktop.Secret.Error.NoSession");
}

// A secret as the interface carries it: (oayays).
struct Secret {
    // The session path the value is encoded for; parameters stay empty for the plain session this
    // file opens, and the value's bytes are sent as they are.
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// The field order must match the (oayays) signature, and operator>> reads the fields back in the
// same order.
QDBusArgument& operator<<(QDBusArgument& argument, const Secret& secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

void registerTypes() {
    // The static initialiser runs the registration once per process, even if several threads
    // construct services at the same time.
    static const bool registered = [] {
        qDBusRegisterMetaType<Secret>();
        qDBusRegisterMetaType<SecretService::Attributes>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

} // namespace wexo

// Declared at global scope so QVariant::fromValue and qdbus_cast accept Secret.
Q_DECLARE_METATYPE(wexo::Secret)

namespace wexo {

SecretService::SecretService()
    : m_bus(QDBusConnection::sessionBus()) {
    registerTypes();
    // If the bus is not connected, m_error stays set, so every later call returns none without
    // touching the bus.
    if (!m_bus.isConnected())
        m_error = m_bus.lastError().isValid()
                      ? m_bus.lastError()
                      : QDBusError(QDBusError::Disconnected, QStringLiteral("No session bus"));
}

std::optional<QList<QVariant>> SecretService::call(const QString& path, const QString& interface,
                                                   const QString& method, const QList<QVariant>& arguments) {
    // The error is sticky: after a failure no call is sent until m_error is reset. callInSession,
    // storeItem and createItem reset it for the failures they recover from.
    if (m_error.isValid())
        return std::nullopt;
    QDBusMessage message = QDBusMessage::createMethodCall(serviceName, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = m_bus.call(message);
    // Error replies and timeouts both arrive as non-reply messages. QDBusError(reply) keeps their
    // name, which noSuchObject, sessionGone and the IsLocked check read.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_error = QDBusError(reply);
        return std::nullopt;
    }
    return reply.arguments();
}

std::optional<SecretService::Found> SecretService::searchItems(const Attributes& attributes) {
    const auto found =
        call(servicePath, serviceInterface, QStringLiteral("SearchItems"), {QVariant::fromValue(attributes)});
    // A reply of any other shape counts as a failure but leaves m_error unset.
    if (!found || found->size() != 2)
        return std::nullopt;
    return Found{qdbus_cast<QList<QDBusObjectPath>>(found->at(0)),
                 qdbus_cast<QList<QDBusObjectPath>>(found->at(1))};
}

std::optional<QList<QDBusObjectPath>> SecretService::unlock(const QList<QDBusObjectPath>& objects) {
    const auto unlocked =
        call(servicePath, serviceInterface, QStringLiteral("Unlock"), {QVariant::fromValue(objects)});
    if (!unlocked || unlocked->size() != 2)
        return std::nullopt;
    QList<QDBusObjectPath> result = qdbus_cast<QList<QDBusObjectPath>>(unlocked->at(0));
    // A prompt path other than "/" means some objects need the user. The objects unlocked through
    // the prompt are added to those unlocked at once, and a dismissed prompt adds nothing.
    if (const auto promptPath = qdbus_cast<QDBusObjectPath>(unlocked->at(1)); promptPath.path() != noObject) {
        const std::optional<QVariant> prompted = prompt(promptPath);
        if (!prompted)
            return std::nullopt;
        if (prompted->isValid())
            result += qdbus_cast<QList<QDBusObjectPath>>(*prompted);
    }
    return result;
}

std::optional<QByteArray> SecretService::secret(const QDBusObjectPath& item) {
    const auto got = callInSession(
        item.path(), itemInterface, QStringLiteral("GetSecret"),
        [](const QDBusObjectPath& session) { return QList<QVariant>{QVariant::fromValue(session)}; });
    if (!got || got->size() != 1)
        return std::nullopt;
    // GetSecret answers with one (oayays) struct, of which only the value bytes are kept.
    return qdbus_cast<Secret>(got->at(0)).value;
}

std::optional<QList<QVariant>> SecretService::callInSession(
    const QString& path, const QString& interface, const QString& method,
    const std::function<QList<QVariant>(const QDBusObjectPath& session)>& arguments) {
    // There are at most two attempts. For example, after a service restart the first call fails
    // with NoSession, the error and session are cleared, OpenSession runs again, and the second
    // call's outcome is returned whatever it is.
    for (int attempt = 0;; ++attempt) {
        if (openSession.path().isEmpty()) {
            // Asks for the "plain" algorithm with an empty input; the reply is (output, session
            // path), hence index 1.
            const auto opened = call(servicePath, serviceInterface, QStringLiteral("OpenSession"),
                                     {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
            if (!opened || opened->size() != 2)
                return std::nullopt;
            openSession = qdbus_cast<QDBusObjectPath>(opened->at(1));
        }
        // The arguments are rebuilt from the current session on every attempt, so a retry encodes
        // the secret for the new session.
        auto reply = call(path, interface, method, arguments(openSession));
        if (reply || attempt > 0 || !sessionGone(m_error))
            return reply;
        m_error = QDBusError();
        openSession = QDBusObjectPath();
    }
}

std::optional<QDBusObjectPath> SecretService::defaultCollection() {
    const auto alias =
        call(servicePath, serviceInterface, QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    if (!alias || alias->size() != 1)
        return std::nullopt;
    QDBusObjectPath collection = qdbus_cast<QDBusObjectPath>(alias->at(0));
    if (collection.path() != noObject)
        return collection;
    // No default collection yet (a fresh account): the service asks the user for its password.
    const QVariantMap properties{
        {collectionInterface + QStringLiteral(".Label"), QStringLiteral("Default keyring")}};
    // Asks for a collection labelled "Default keyring" under the alias "default". The reply is
    // (collection, prompt), and a collection path of "/" means the prompt must complete first.
    const auto created = call(servicePath, serviceInterface, QStringLiteral("CreateCollection"),
                              {properties, QStringLiteral("default")});
    if (!created || created->size() != 2)
        return std::nullopt;
    collection = qdbus_cast<QDBusObjectPath>(created->at(0));
    if (collection.path() != noObject)
        return collection;
    const std::optional<QVariant> prompted = prompt(qdbus_cast<QDBusObjectPath>(created->at(1)));
    if (!prompted)
        return std::nullopt;
    // A dismissed prompt yields an invalid QVariant, which is turned into an error so callers can
    // see why nothing was created.
    if (!prompted->isValid()) {
        m_error = QDBusError(QDBusError::AccessDenied, QStringLiteral("The keyring was not created"));
        return std::nullopt;
    }
    return qdbus_cast<QDBusObjectPath>(*prompted);
}

bool SecretService::storeItem(const QString& label, const Attributes& attributes, const QByteArray& value) {
    // Straight into the collection behind the alias; the alias is read, and the collection made,
    // only when that fails.
    if (createItem(QDBusObjectPath(defaultCollectionPath), label, attributes, value))
        return true;
    // Any other error, such as a locked collection the user would not unlock, ends here with
    // m_error still set.
    if (!noSuchObject(m_error))
        return false;
    // Cleared so the sticky error does not block the alias lookup.
    m_error = QDBusError();
    const std::optional<QDBusObjectPath> collection = defaultCollection();
    return collection && createItem(*collection, label, attributes, value);
}

bool SecretService::createItem(const QDBusObjectPath& collection, const QString& label,
                               const Attributes& attributes, const QByteArray& value) {
    const QVariantMap properties{
        {itemInterface + QStringLiteral(".Label"), label},
        {itemInterface + QStringLiteral(".Attributes"), QVariant::fromValue(attributes)}};
    const auto arguments = [&](const QDBusObjectPath& session) {
        const Secret secret{session, {}, value, QStringLiteral("text/plain")};
        // The final true tells the service to replace an existing item with the same attributes
        // instead of adding a second one.
        return QList<QVariant>{properties, QVariant::fromValue(secret), true};
    };
    auto created =
        callInSession(collection.path(), collectionInterface, QStringLiteral("CreateItem"), arguments);
    if (!created && m_error.name() == QStringLiteral("org.freedesktop.Secret.Error.IsLocked")) {
        // A locked collection takes no items: unlock it (the user may be asked) and try again.
        m_error = QDBusError();
        const std::optional<QList<QDBusObjectPath>> unlocked = unlock({collection});
        if (!unlocked)
            return false;
        // An empty list means the user dismissed the prompt or nothing was unlocked.
        if (unlocked->isEmpty()) {
            m_error = QDBusError(QDBusError::AccessDenied, QStringLiteral("The keyring stays locked"));
            return false;
        }
        created =
            callInSession(collection.path(), collectionInterface, QStringLiteral("CreateItem"), arguments);
    }
    // CreateItem answers (item, prompt); the write counts as done only once any prompt has been
    // accepted.
    return created && created->size() == 2 && promptIfAsked(qdbus_cast<QDBusObjectPath>(created->at(1)));
}

bool SecretService::deleteItem(const QDBusObjectPath& item) {
    const auto deleted = call(item.path(), itemInterface, QStringLiteral("Delete"));
    // Delete answers with nothing but a prompt path.
    return deleted && deleted->size() == 1 && promptIfAsked(qdbus_cast<QDBusObjectPath>(deleted->at(0)));
}

bool SecretService::promptIfAsked(const QDBusObjectPath& path) {
    if (path.path() == noObject)
        return true;
    const std::optional<QVariant> prompted = prompt(path);
    if (prompted && !prompted->isValid())
        m_error = QDBusError(QDBusError::AccessDenied, QStringLiteral("The user declined"));
    return prompted && prompted->isValid();
}

std::optional<QVariant> SecretService::prompt(const QDBusObjectPath& path) {
    // Without an application object there is no event loop that could wait for the Completed
    // signal.
    if (!QCoreApplication::instance()) {
        m_error =
            QDBusError(QDBusError::NotSupported, QStringLiteral("The keyring asks the user, too early"));
        return std::nullopt;
    }
    QEventLoop loop;
    // Cleared first so an answer left over from an earlier prompt is not taken for this one.
    m_promptResult.reset();
    const QString completed = QStringLiteral("Completed");
    // Subscribed before Prompt is called, so a Completed signal sent right after the call is not
    // missed.
    if (!m_bus.connect(serviceName, path.path(), promptInterface, completed, this,
                       SLOT(promptCompleted(bool, QDBusVariant)))) {
        m_error = QDBusError(QDBusError::Failed, QStringLiteral("The keyring's prompt cannot be followed"));
        return std::nullopt;
    }
    connect(this, &SecretService::promptAnswered, &loop, &QEventLoop::quit);
    // A service that goes away never answers.
    QDBusServiceWatcher watcher(serviceName, m_bus, QDBusServiceWatcher::WatchForUnregistration);
    connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &loop, &QEventLoop::quit);
    // The empty string is the parent window id. The loop runs only if Prompt itself succeeded and
    // no answer is recorded yet; it quits on the answer or when the service unregisters.
    if (call(path.path(), promptInterface, QStringLiteral("Prompt"), {QString()}) && !m_promptResult)
        loop.exec();
    // Unsubscribed whatever the outcome, so later signals from this prompt no longer reach
    // promptCompleted.
    m_bus.disconnect(serviceName, path.path(), promptInterface, completed, this,
                     SLOT(promptCompleted(bool, QDBusVariant)));
    if (m_error.isValid())
        return std::nullopt;
    if (!m_promptResult) {
        // The loop ended without an answer, which means the watcher saw the service leave.
        m_error = QDBusError(QDBusError::ServiceUnknown, QStringLiteral("The keyring went away"));
        return std::nullopt;
    }
    return *m_promptResult;
}

void SecretService::promptCompleted(bool dismissed, const QDBusVariant& result) {
    // A dismissal becomes an invalid QVariant, which callers read as declined; otherwise the
    // prompt's result is kept, such as the unlocked objects or the new collection.
    m_promptResult = dismissed ? QVariant() : result.variant();
    emit promptAnswered();
}

} // namespace wexo
