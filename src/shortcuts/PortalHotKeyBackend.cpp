/*
 * Binds the hot keys through the desktop portal's GlobalShortcuts interface over D-Bus. The
 * constructor subscribes to Activated and starts CreateSession; the Response to that gives the
 * session path, and bind then sends BindShortcuts for everything in m_hotKeys. An Activated signal
 * for this session is matched by shortcut id to the stored hot keys and emitted as pressed. Every
 * portal method goes through request, which listens for only one Response at a time, so starting a
 * request drops the listener of the one before it. The destructor closes the session without
 * waiting.
 */
#include "shortcuts/PortalHotKeyBackend.h"

#include "core/DesktopPortal.h"
#include "shortcuts/ShortcutAction.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>

#include <xkbcommon/xkbcommon.h>

Q_LOGGING_CATEGORY(lcPortalShortcuts, "wexo.shortcuts.portal", QtWarningMsg)

namespace wexo {

namespace {

const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// One entry of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcut {
    // The shortcut name's identifier; Activated reports this id back.
    QString id;
    QVariantMap properties;
};

// Writes one (sa{sv}) structure; the registration in the constructor relies on this to marshal
// BindShortcuts' list.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// Reads the same structure from the shortcut list in BindShortcuts' results.
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// What the desktop's shortcut settings show for a shortcut.
QString description(const ShortcutName& name) {
    // Linear search of the action table; a name with no action falls back to its identifier.
    for (const ShortcutAction& action : ShortcutAction::all())
        if (action.name == name)
            return action.description;
    return name.identifier();
}

} // namespace

} // namespace wexo

// Lets QVariant hold the type, which qDBusRegisterMetaType and QVariant::fromValue in bind need.
Q_DECLARE_METATYPE(wexo::PortalShortcut)

namespace wexo {

PortalHotKeyBackend::PortalHotKeyBackend(QDBusConnection bus, QObject* parent)
    : HotKeyBackend(parent)
    , m_bus(std::move(bus)) {
    // Registered before any call, because both the BindShortcuts arguments and the parsing of its
    // reply use these types.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // A failed subscription is only logged: the session is still created and bound, but no press
    // will ever be reported.
    if (!m_bus.connect(DesktopPortal::service, DesktopPortal::path, kShortcutsInterface,
                       QStringLiteral("Activated"), this, SLOT(handleActivated(QDBusMessage))))
        qCWarning(lcPortalShortcuts) << "cannot listen to the global shortcuts portal:"
                                     << m_bus.lastError().message();
    // Starting here means a setGrabs before the answer only stores its list, and
    // handleCreateResponse binds it.
    createSession();
}

PortalHotKeyBackend::~PortalHotKeyBackend() {
    // NoBlock sends Close without waiting for a reply, so destruction never stalls on the bus.
    if (!m_sessionPath.isEmpty())
        m_bus.call(QDBusMessage::createMethodCall(DesktopPortal::service, m_sessionPath, kSessionInterface,
                                                  QStringLiteral("Close")),
                   QDBus::NoBlock);
}

bool PortalHotKeyBackend::isAvailable(const QDBusConnection& bus) {
    // The cheap checks come first, so an absent portal costs no method call.
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(DesktopPortal::service))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(DesktopPortal::service, DesktopPortal::path,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kShortcutsInterface << QStringLiteral("version");
    // Reading the interface's version property succeeds only when the portal implements
    // GlobalShortcuts; this blocks the caller for at most 5 seconds.
    return bus.call(get, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

std::optional<QString> PortalHotKeyBackend::triggerText(const KeyShortcut& shortcut) {
    QString key;
    // Example: Qt::Key_F5 gives 5 - 1 + 1 = 5, so "F5".
    if (shortcut.key >= Qt::Key_F1 && shortcut.key <= Qt::Key_F35) {
        key = QStringLiteral("F%1").arg(shortcut.key - Qt::Key_F1 + 1);
    } else if (shortcut.key < Qt::Key_Escape) {
        // Qt names printable keys by their upper-case character; the keyboard symbol is the
        // character the key types unshifted.
        const char32_t character = QChar::toLower(char32_t(shortcut.key));
        char name[64];
        // xkb_keysym_get_name returns -1 for a code point with no keysym, which yields none.
        // Example: Qt::Key_A is lowered to 'a', whose keysym is named "a".
        if (xkb_keysym_get_name(xkb_utf32_to_keysym(character), name, sizeof name) <= 0)
            return std::nullopt;
        key = QString::fromLatin1(name);
    } else {
        // Only these keys from Escape up have names; any other one yields none, and bind then
        // sends the shortcut without a preferred trigger.
        static const QMap<Qt::Key, QString> named{
            {Qt::Key_Escape, QStringLiteral("Escape")},       {Qt::Key_Tab, QStringLiteral("Tab")},
            {Qt::Key_Backspace, QStringLiteral("BackSpace")}, {Qt::Key_Return, QStringLiteral("Return")},
            {Qt::Key_Enter, QStringLiteral("KP_Enter")},      {Qt::Key_Insert, QStringLiteral("Insert")},
            {Qt::Key_Delete, QStringLiteral("Delete")},       {Qt::Key_Print, QStringLiteral("Print")},
            {Qt::Key_Home, QStringLiteral("Home")},           {Qt::Key_End, QStringLiteral("End")},
            {Qt::Key_Left, QStringLiteral("Left")},           {Qt::Key_Up, QStringLiteral("Up")},
            {Qt::Key_Right, QStringLiteral("Right")},         {Qt::Key_Down, QStringLiteral("Down")},
            {Qt::Key_PageUp, QStringLiteral("Prior")},        {Qt::Key_PageDown, QStringLiteral("Next")},
        };
        if (!named.contains(shortcut.key))
            return std::nullopt;
        key = named.value(shortcut.key);
    }
    // Tokens go in the fixed order CTRL, ALT, SHIFT, LOGO; the function role has no token and is
    // dropped. Example: A with command and shift gives "SHIFT+LOGO+a".
    QStringList parts;
    if (shortcut.modifiers & ModifierRole::Control)
        parts << QStringLiteral("CTRL");
    if (shortcut.modifiers & ModifierRole::Option)
        parts << QStringLiteral("ALT");
    if (shortcut.modifiers & ModifierRole::Shift)
        parts << QStringLiteral("SHIFT");
    if (shortcut.modifiers & ModifierRole::Command)
        parts << QStringLiteral("LOGO");
    parts << key;
    return parts.join(QLatin1Char('+'));
}

std::optional<QString> PortalHotKeyBackend::keyCharacter(Qt::Key key) const {
    // Special keys sit at 0x01000000 and above, beyond Unicode, so they have no character.
    // Example: Qt::Key_A gives "a".
    if (key < 0x20 || key > 0x10ffff)
        return std::nullopt;
    const char32_t codePoint = QChar::toLower(char32_t(key));
    return QString::fromUcs4(&codePoint, 1);
}

QList<GrabStatus> PortalHotKeyBackend::setGrabs(const QList<HotKey>& hotKeys) {
    // Stored first, so a bind issued now or after the session arrives always sends the latest
    // list.
    m_hotKeys = hotKeys;
    // With a session, the list is bound again at once. While CreateSession is pending it waits for
    // the answer. After a refused or failed creation a new session is requested.
    if (!m_sessionPath.isEmpty())
        bind();
    else if (!m_creating)
        createSession();
    // Optimistic: the desktop's real answer comes later through handleBindResponse and may differ.
    return QList<GrabStatus>(hotKeys.size(), GrabStatus::Grabbed);
}

void PortalHotKeyBackend::createSession() {
    // Keeps setGrabs from starting a second CreateSession while this one is unanswered.
    m_creating = true;
    request(QStringLiteral("CreateSession"), {},
            {{QStringLiteral("session_handle_token"), DesktopPortal::handleToken()}},
            SLOT(handleCreateResponse(uint, QVariantMap)));
}

void PortalHotKeyBackend::handleCreateResponse(uint response, const QVariantMap& results) {
    m_creating = false;
    // On refusal no session exists and m_creating is already false, so the next setGrabs asks
    // again.
    if (response != 0) {
        qCWarning(lcPortalShortcuts) << "the desktop refused a global shortcuts session, answer" << response;
        return;
    }
    // Portals send the session's path as a string.
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    // Takes the path from an object-path variant and otherwise converts the variant to a string; a
    // value that converts to neither gives an empty path, which the check below catches.
    m_sessionPath =
        handle.canConvert<QDBusObjectPath>() && handle.userType() == qMetaTypeId<QDBusObjectPath>()
            ? handle.value<QDBusObjectPath>().path()
            : handle.toString();
    if (m_sessionPath.isEmpty()) {
        qCWarning(lcPortalShortcuts) << "the global shortcuts portal named no session";
        return;
    }
    bind();
}

void PortalHotKeyBackend::bind() {
    QList<PortalShortcut> shortcuts;
    // The shortcut list is rebuilt from scratch at every bind, so the desktop always receives the
    // whole current set.
    for (const HotKey& hotKey : std::as_const(m_hotKeys)) {
        QVariantMap properties{{QStringLiteral("description"), description(hotKey.name)}};
        if (const std::optional<QString> trigger = triggerText(hotKey.shortcut))
            properties.insert(QStringLiteral("preferred_trigger"), *trigger);
        shortcuts.append({hotKey.name.identifier(), properties});
    }
    // The arguments are the session as an object path, the list, and an empty parent-window
    // string; request appends options as the last argument.
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(m_sessionPath)), QVariant::fromValue(shortcuts), QString()},
            {}, SLOT(handleBindResponse(uint, QVariantMap)));
}

void PortalHotKeyBackend::handleBindResponse(uint response, const QVariantMap& results) {
    // A refusal emits nothing, so bound only ever reports accepted binds.
    if (response != 0) {
        qCWarning(lcPortalShortcuts) << "the desktop did not bind the global shortcuts, answer" << response;
        return;
    }
    QList<PortalShortcut> shortcuts;
    results.value(QStringLiteral("shortcuts")).value<QDBusArgument>() >> shortcuts;
    // Maps each id to the trigger_description the desktop chose; when the desktop gives none, the
    // text is empty.
    QMap<QString, QString> triggers;
    for (const PortalShortcut& shortcut : std::as_const(shortcuts))
        triggers.insert(shortcut.id,
                        shortcut.properties.value(QStringLiteral("trigger_description")).toString());
    emit bound(triggers);
}

void PortalHotKeyBackend::handleActivated(const QDBusMessage& message) {
    // (o session_handle, s shortcut_id, t timestamp, a{sv} options)
    const QList<QVariant> arguments = message.arguments();
    // Activated is received for every session on the portal path, so other sessions' presses and
    // too-short messages are ignored.
    if (arguments.size() < 2 || arguments.at(0).value<QDBusObjectPath>().path() != m_sessionPath)
        return;
    const QString id = arguments.at(1).toString();
    // Reports the requested combination even when the desktop bound other keys, once for each hot
    // key with that id.
    for (const HotKey& hotKey : std::as_const(m_hotKeys))
        if (hotKey.name.identifier() == id)
            emit pressed(hotKey.shortcut);
}

void PortalHotKeyBackend::request(const QString& method, QList<QVariant> arguments, QVariantMap options,
                                  const char* slot) {
    // Only the latest request's Response reaches its slot; a late answer to an earlier request is
    // no longer heard.
    if (!m_requestPath.isEmpty())
        m_bus.disconnect(DesktopPortal::service, m_requestPath, DesktopPortal::requestInterface,
                         QStringLiteral("Response"), this, m_requestSlot);
    const QString handleToken = DesktopPortal::handleToken();
    options.insert(QStringLiteral("handle_token"), handleToken);
    // Known before the call, so the answer cannot come before we listen.
    m_requestPath = DesktopPortal::requestPath(m_bus, handleToken);
    m_requestSlot = slot;
    m_bus.connect(DesktopPortal::service, m_requestPath, DesktopPortal::requestInterface,
                  QStringLiteral("Response"), this, slot);
    QDBusMessage call = QDBusMessage::createMethodCall(DesktopPortal::service, DesktopPortal::path,
                                                       kShortcutsInterface, method);
    // Portal methods take their options dictionary last.
    arguments.append(options);
    call.setArguments(arguments);
    // The watcher only reports the call itself failing; the result arrives as the Response signal.
    // The lambda deletes the watcher after it finishes.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [method](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        if (finished->isError())
            qCWarning(lcPortalShortcuts).noquote()
                << "global shortcuts portal:" << method << "failed:" << finished->error().message();
    });
}

} // namespace wexo
