// glib's headers name struct members "signals", which Qt defines as a keyword: include them first.
#include <libsecret/secret.h>

#include "auth/KeyringQueue.h"
#include "auth/TokenStore.h"
#include "support/ProcessHelpers.h"
#include "support/SecretServiceStandIn.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace wexo;
using wexo::test::environmentWithoutSecretService;

namespace {

using Peek = std::optional<std::optional<QString>>;

const QString accessToken = QStringLiteral("accessToken");
const QString refreshToken = QStringLiteral("refreshToken");
const QString secretText = QStringLiteral("s3cr3t-t0k3n-text");
QStringList logged;

void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    logged.append(message);
}

QString jwt(const QByteArray& claims) {
    const auto encode = [](const QByteArray& bytes) {
        return QString::fromLatin1(
            bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return encode(R"({"alg":"HS256","typ":"JWT"})") + u'.' + encode(claims) + u'.' + secretText;
}

// The store's items as another Secret Service client sees them.
int itemCount(const QString& account) {
    const QByteArray accountUtf8 = account.toUtf8();
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("xdg:schema"), const_cast<char*>("app.wexo.Token"));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(accountUtf8.constData()));
    GError* error = nullptr;
    GList* items =
        secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        g_error_free(error);
        return -1;
    }
    const int count = int(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return count;
}

// A run of the application where no Secret Service answers.
int noSecretServiceChild() {
    saveKeychainValue(jwt(R"({"sub":"user-1"})"), accessToken);
    const bool readsNone =
        !readKeychainValue(accessToken) && !userIdFromToken() && !peekKeychainValue(accessToken);
    const bool unavailable = !isKeychainAvailable();
    deleteKeychainValue(accessToken);
    std::printf("readsNone=%d unavailable=%d\n", readsNone, unavailable);
    return readsNone && unavailable ? 0 : 1;
}

// Calls the Secret Service directly, as another client of the keyring does.
bool callTheKeyring(const char* path, const char* interface, const char* method, GVariant* parameters) {
    GError* error = nullptr;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)) {
        if (GVariant* reply =
                g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method,
                                            parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error))
            g_variant_unref(reply);
        g_object_unref(bus);
    }
    if (error) {
        std::printf("%s failed: %s\n", method, error->message);
        g_error_free(error);
        return false;
    }
    return true;
}

// Locks the keyring as a desktop does on screen lock, over the Secret Service interface itself.
bool lockTheKeyring() {
    const gchar* collections[] = {"/org/freedesktop/secrets/aliases/default", nullptr};
    return callTheKeyring("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                          g_variant_new("(^ao)", collections));
}

// A run against a keyring (the stand-in) that is locked after the token was stored.
int lockedKeyringChild() {
    saveKeychainValue(secretText, accessToken);
    if (!lockTheKeyring())
        return 1;
    const bool peekUnknown = !peekKeychainValue(accessToken);
    const bool readUnlocks = readKeychainValue(accessToken) == secretText;
    std::printf("peekUnknown=%d readUnlocks=%d\n", peekUnknown, readUnlocks);
    return peekUnknown && readUnlocks ? 0 : 1;
}

// A save and a read (on an account without a keyring yet, for the stand-in's default). With
// forgetSession the keyring forgets the session the secrets travel in between the two, as it
// does when it restarts.
int saveAndReadChild(bool forgetSession) {
    saveKeychainValue(secretText, accessToken);
    if (forgetSession && !callTheKeyring("/org/freedesktop/secrets/session/1",
                                         "org.freedesktop.Secret.Session", "Close", nullptr))
        return 1;
    const bool read = readKeychainValue(accessToken) == secretText;
    std::printf("read=%d\n", read);
    return read ? 0 : 1;
}

// A read of a locked keyring whose unlocking asks the user (the stand-in's prompt).
int promptedReadChild() {
    saveKeychainValue(secretText, accessToken);
    if (!lockTheKeyring())
        return 1;
    const std::optional<QString> value = readKeychainValue(accessToken);
    std::printf("read=%d\n", value == secretText);
    return value && value != secretText ? 1 : 0;
}

// A read through the queue that has the user unlock the keyring, with a save asked behind it.
int queuedPromptChild() {
    saveKeychainValue(secretText, accessToken);
    if (!lockTheKeyring())
        return 1;
    QObject context;
    bool readTheOldValue = false;
    KeyringQueue::read(accessToken, &context,
                       [&](const std::optional<QString>& value) { readTheOldValue = value == secretText; });
    KeyringQueue::save(QStringLiteral("newer"), accessToken);
    KeyringQueue::whenDone(&context, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    std::printf("readTheOldValue=%d\n", readTheOldValue);
    return readTheOldValue ? 0 : 1;
}

// A run of this program in one of its child modes against the keyring stand-in, with the
// application's log on.
struct StandInRun {
    bool succeeded = false; // ended normally with 0
    QByteArray out;
    QByteArray err;
    QStringList calls; // the stand-in's

    QString report() const { return QString::fromUtf8(out + err) + calls.join(u", "); }
    // The calls after the keyring was locked.
    QStringList callsAfterTheLock() const { return calls.mid(calls.indexOf(QStringLiteral("Lock")) + 1); }
};

StandInRun runAgainstStandIn(const QStringList& standInArguments, const QString& mode) {
    StandInRun run;
    test::SecretServiceStandIn keyring;
    if (!keyring.start(QStringList{QStringLiteral("--delay-ms"), QStringLiteral("0")} + standInArguments)) {
        run.err = "the stand-in did not start";
        return run;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.address());
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("wexo.*=true"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {mode});
    run.succeeded =
        child.waitForFinished(20000) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    run.out = child.readAllStandardOutput();
    run.err = child.readAllStandardError();
    run.calls = keyring.takeCalls();
    return run;
}

} // namespace

class TokenStoreTest : public QObject {
    Q_OBJECT

    void clearItems() {
        for (const QString& account : {accessToken, refreshToken, QStringLiteral("wexo.test.other")})
            deleteKeychainValue(account);
    }

private slots:
    void initTestCase() {
        QLoggingCategory::setFilterRules(QStringLiteral("wexo.*=true"));
        qInstallMessageHandler(recordMessage);
        QVERIFY2(isKeychainAvailable(), "needs the session's unlocked gnome-keyring (scripts/session)");
    }

    void init() { clearItems(); }
    void cleanupTestCase() {
        clearItems();
        QVERIFY(!logged.join(u'\n').contains(secretText));
    }

    void accountNeverWrittenReadsNone() {
        QCOMPARE(readKeychainValue(QStringLiteral("wexo.test.never")), std::nullopt);
        QCOMPARE(readKeychainValue(accessToken), std::nullopt);
        // Known to be missing: not the same as not knowing.
        QCOMPARE(peekKeychainValue(accessToken), Peek(std::in_place));
    }

    void secondSaveReplacesTheFirst() {
        saveKeychainValue(QStringLiteral("first ") + secretText, refreshToken);
        saveKeychainValue(QStringLiteral("second ") + secretText, refreshToken);
        QCOMPARE(itemCount(refreshToken), 1);
        QCOMPARE(readKeychainValue(refreshToken), QStringLiteral("second ") + secretText);
    }

    void valuesRoundTrip_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("token") << jwt(R"({"sub":"user-1"})");
        QTest::newRow("non-ASCII") << QStringLiteral("pässwörd ✓ 日本語 🔑 ") + secretText;
        QTest::newRow("long") << QString(8192, u'x');
    }

    void valuesRoundTrip() {
        QFETCH(QString, value);
        saveKeychainValue(value, accessToken);
        QCOMPARE(readKeychainValue(accessToken), value);
        QCOMPARE(peekKeychainValue(accessToken), Peek(std::in_place, value));
        QCOMPARE(readKeychainValue(refreshToken), std::nullopt); // accounts are separate items
    }

    void deleteRemovesOnlyThatAccount() {
        saveKeychainValue(secretText, accessToken);
        saveKeychainValue(secretText, QStringLiteral("wexo.test.other"));
        deleteKeychainValue(accessToken);
        QCOMPARE(readKeychainValue(accessToken), std::nullopt);
        QCOMPARE(itemCount(accessToken), 0);
        QCOMPARE(readKeychainValue(QStringLiteral("wexo.test.other")), secretText);
    }

    void userIdFromStoredToken_data() {
        QTest::addColumn<QString>("token");  // empty: no token stored
        QTest::addColumn<QString>("userId"); // empty: none
        QTest::newRow("sub") << jwt(R"({"sub":"user-1","exp":1})") << QStringLiteral("user-1");
        QTest::newRow("URL-safe payload") << jwt(R"({"sub":"a>>>b???"})") << QStringLiteral("a>>>b???");
        QTest::newRow("two segments") << jwt(R"({"sub":"u2"})").section(u'.', 0, 1) << QStringLiteral("u2");
        QTest::newRow("numeric sub") << jwt(R"({"sub":42})") << QString();
        QTest::newRow("no sub") << jwt(R"({"userId":"u3"})") << QString();
        QTest::newRow("one segment") << QStringLiteral("eyJzdWIiOiJ1MSJ9") << QString();
        QTest::newRow("empty payload") << QStringLiteral("a..c") << QString();
        QTest::newRow("invalid Base64") << QStringLiteral("a.eyJzdWIiOi$1MSJ9.c") << QString();
        QTest::newRow("payload not an object") << jwt("[\"sub\"]") << QString();
        QTest::newRow("no token") << QString() << QString();
    }

    void userIdFromStoredToken() {
        QFETCH(QString, token);
        QFETCH(QString, userId);
        if (!token.isEmpty())
            saveKeychainValue(token, accessToken);
        const std::optional<QString> read = userIdFromToken();
        if (userId.isEmpty())
            QCOMPARE(read, std::nullopt);
        else
            QCOMPARE(read, userId);
    }

    void availabilityProbeLeavesNoItem() {
        QVERIFY(isKeychainAvailable());
        QCOMPARE(itemCount(QStringLiteral("wexo.keyringProbe")), 0);
    }

    // No Secret Service at all: a bus address nobody answers, and no X display from which
    // D-Bus could start one.
    void withoutSecretServiceReadsNoneAndReportsUnavailable() {
        saveKeychainValue(jwt(R"({"sub":"user-1"})"), accessToken); // present in the real keyring
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcessEnvironment environment =
            environmentWithoutSecretService(dir.filePath(QStringLiteral("dead-bus")));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("wexo.*=true"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--no-secret-service-child")});
        QVERIFY(child.waitForFinished(20000));
        const QByteArray out = child.readAllStandardOutput();
        const QByteArray err = child.readAllStandardError();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, out.constData());
        QCOMPARE(err.count("The Secret Service is not usable"), 1); // logged once
        QVERIFY(!err.contains(secretText.toUtf8()) && !out.contains(secretText.toUtf8()));
        QVERIFY(readKeychainValue(accessToken)); // the child's failed delete reached nothing
    }

    // A peek leaves a locked keyring locked (unlocking may ask the user for a password); a read
    // unlocks it.
    void peekLeavesALockedKeyringLocked() {
        const StandInRun run = runAgainstStandIn({}, QStringLiteral("--locked-keyring-child"));
        QVERIFY2(run.succeeded, qPrintable(run.report()));
        // After the lock: the peek's search, then the read's search and its unlock.
        const QStringList calls = run.callsAfterTheLock();
        const QString search = QStringLiteral("SearchItems account=") + accessToken;
        QCOMPARE(calls.count(QStringLiteral("Unlock")), 1);
        QVERIFY2(calls.indexOf(QStringLiteral("Unlock")) > calls.indexOf(search, calls.indexOf(search) + 1),
                 qPrintable(calls.join(u", ")));
    }

    // The items are the ones libsecret's password calls store and look up under the same schema,
    // as earlier versions of the application kept the sign-in.
    void itemsAreLibsecretPasswords() {
        SecretSchema schema{};
        schema.name = "app.wexo.Token";
        schema.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        GError* error = nullptr;
        secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "Wexo accessToken", "stored before",
                                   nullptr, &error, "account", "accessToken", nullptr);
        QVERIFY(!error);
        QCOMPARE(readKeychainValue(accessToken), QStringLiteral("stored before"));
        saveKeychainValue(secretText, accessToken);
        QCOMPARE(itemCount(accessToken), 1);
        gchar* read =
            secret_password_lookup_sync(&schema, nullptr, &error, "account", "accessToken", nullptr);
        QVERIFY(!error && read);
        QCOMPARE(QString::fromUtf8(read), secretText);
        secret_password_free(read);
    }

    // A user without a default keyring is asked to make one when the first token is stored.
    void theFirstSaveMakesTheDefaultKeyring() {
        const StandInRun run = runAgainstStandIn({QStringLiteral("--no-default-collection")},
                                                 QStringLiteral("--save-and-read-child"));
        QVERIFY2(run.succeeded, qPrintable(run.report()));
        const qsizetype created = run.calls.indexOf(QStringLiteral("CreateCollection default"));
        QVERIFY2(created >= 0 && run.calls.indexOf(QStringLiteral("Prompt")) > created &&
                     run.calls.indexOf(QStringLiteral("CreateItem account=") + accessToken) > created,
                 qPrintable(run.report()));
    }

    // Unlocking goes through the keyring's prompt, where the user unlocks it or declines, which
    // is an answer and no failure of the keyring.
    void readingALockedKeyringAsksTheUser_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("read");
        QTest::newRow("unlocked at the prompt") << QStringLiteral("accept") << true;
        QTest::newRow("prompt dismissed") << QStringLiteral("dismiss") << false;
    }

    void readingALockedKeyringAsksTheUser() {
        QFETCH(QString, answer);
        QFETCH(bool, read);
        const StandInRun run =
            runAgainstStandIn({QStringLiteral("--prompt"), answer}, QStringLiteral("--prompted-read-child"));
        QVERIFY2(run.succeeded, qPrintable(run.report()));
        const QStringList calls = run.callsAfterTheLock();
        QVERIFY2(calls.contains(QStringLiteral("Unlock")) &&
                     calls.indexOf(QStringLiteral("Prompt")) > calls.indexOf(QStringLiteral("Unlock")),
                 qPrintable(run.report()));
        QCOMPARE(run.out.trimmed(), read ? QByteArray("read=1") : QByteArray("read=0"));
        QVERIFY2(!run.err.contains("not usable"), run.err.constData());
    }

    void aSessionTheKeyringForgotIsOpenedAgain() {
        const StandInRun run = runAgainstStandIn({}, QStringLiteral("--forgotten-session-child"));
        QVERIFY2(run.succeeded, qPrintable(run.report()));
        QVERIFY2(!run.err.contains("not usable"), run.err.constData());
    }

    // While the user answers a prompt, the calls asked after the one that prompted wait.
    void callsAfterAPromptWaitForIt() {
        const StandInRun run = runAgainstStandIn({QStringLiteral("--prompt"), QStringLiteral("accept")},
                                                 QStringLiteral("--queued-prompt-child"));
        QVERIFY2(run.succeeded, qPrintable(run.report()));
        const QStringList calls = run.callsAfterTheLock();
        const qsizetype read = calls.indexOf(QStringLiteral("GetSecret account=") + accessToken);
        QVERIFY2(calls.indexOf(QStringLiteral("Prompt")) < read &&
                     read < calls.indexOf(QStringLiteral("Delete account=") + accessToken),
                 qPrintable(run.report()));
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 2 && QByteArray(argv[1]) == "--forgotten-session-child")
        return saveAndReadChild(true);
    if (argc == 2 && QByteArray(argv[1]) == "--queued-prompt-child")
        return queuedPromptChild();
    if (argc == 2 && QByteArray(argv[1]) == "--save-and-read-child")
        return saveAndReadChild(false);
    if (argc == 2 && QByteArray(argv[1]) == "--prompted-read-child")
        return promptedReadChild();
    if (argc == 2 && QByteArray(argv[1]) == "--no-secret-service-child")
        return noSecretServiceChild();
    if (argc == 2 && QByteArray(argv[1]) == "--locked-keyring-child")
        return lockedKeyringChild();
    TokenStoreTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "TokenStoreTest.moc"
