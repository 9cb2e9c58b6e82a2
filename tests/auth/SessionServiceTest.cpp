/*
 * Tests SessionService and KeyringQueue against a scripted HTTP portal and the session's real
 * keyring. Each test gets a fresh listening portal in init. cleanup waits for the keyring queue to
 * drain and then removes both token items, so no queued write reaches the next test. The tests
 * check four things: the sign-in state read at start and after each announced status change, one
 * shared refresh for askers that reject the stored token, caching of the token until the sign-in
 * changes, and the order of queued writes and read-aheads. main doubles as a child mode that asks
 * for one write and exits at once.
 */
#include "auth/SessionService.h"
#include "auth/AuthClient.h"
#include "auth/KeyringQueue.h"
#include "auth/TokenStore.h"
#include "core/AppNotifications.h"
#include "support/KeyringQueueWait.h"
#include "support/ScriptedHttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace wexo;
using namespace Qt::StringLiterals;
using Server = wexo::test::ScriptedHttpServer;

namespace {

// Builds a three-segment token whose middle segment is the compact JSON {"sub": subject},
// Base64url-encoded without padding, between fixed first and last segments. For "user-1" the
// middle segment encodes {"sub":"user-1"}.
QString tokenFor(const QString& subject) {
    const QByteArray claims = QJsonDocument(QJsonObject{{u"sub"_s, subject}}).toJson(QJsonDocument::Compact);
    return u"eyJhbGciOiJIUzI1NiJ9."_s +
           QString::fromLatin1(
               claims.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           u".c2ln"_s;
}

// The answers one asker received.
struct Answers {
    // Holds one entry per callback call, in call order, so a comparison checks both how often an
    // asker was answered and with what.
    QList<std::optional<QString>> tokens;
};

// Reads through the keyring's queue, after every write asked before.
std::optional<QString> readThroughTheQueue(const QString& account) {
    // The outer optional stays empty until the callback runs. The inner one is the read's result,
    // which is empty when no item exists.
    std::optional<std::optional<QString>> value;
    QObject context;
    KeyringQueue::read(account, &context, [&](const std::optional<QString>& read) { value = read; });
    // After 10 seconds without an answer, returns a marker text that no table expects, so the
    // comparison fails instead of the test hanging.
    if (!QTest::qWaitFor([&] { return value.has_value(); }, 10000))
        return u"<no answer>"_s;
    return *value;
}

// A table's text for an optional value: a null text is none.
std::optional<QString> orNone(const QString& value) {
    // Only a null QString maps to none; an empty but non-null text stays a value.
    return value.isNull() ? std::nullopt : std::optional(value);
}

} // namespace

class SessionServiceTest : public QObject {
    Q_OBJECT

    Server* m_portal = nullptr;

    // Writes or deletes the keychain items directly, bypassing KeyringQueue, so a running session
    // sees the change only once it rereads.
    void store(const std::optional<QString>& access, const std::optional<QString>& refresh) {
        for (const auto& [value, account] : {std::pair{access, AuthClient::accessTokenKey},
                                             std::pair{refresh, AuthClient::refreshTokenKey}}) {
            if (value)
                saveKeychainValue(*value, account);
            else
                deleteKeychainValue(account);
        }
    }

private slots:
    void initTestCase() {
        // Fails the whole run early when no keychain is reachable, rather than letting every test
        // fail on its own.
        QVERIFY2(isKeychainAvailable(), "needs the session's gnome-keyring (scripts/session)");
    }

    void init() {
        // The server is parented to the test object but deleted explicitly in cleanup, so each
        // test starts with an empty request log and response script.
        m_portal = new Server(this);
        QVERIFY(m_portal->listen());
    }

    void cleanup() {
        delete m_portal;
        // Waits for queued writes before the direct clear, so that a late queued save cannot bring
        // back a token after the clear.
        QVERIFY(wexo::test::waitForKeyringQueue());
        store(std::nullopt, std::nullopt);
    }

    void readsTheStateAtStartAndAfterEveryStatusChange_data() {
        QTest::addColumn<bool>("storedAtStart");
        QTest::newRow("signed in at start") << true;
        QTest::newRow("signed out at start") << false;
    }

    // The session starts unloaded and signed out, and the first read emits loaded. Later reads
    // emit only authStatusRead, which is why loaded ends at 1 and read at 2.
    void readsTheStateAtStartAndAfterEveryStatusChange() {
        QFETCH(bool, storedAtStart);
        store(storedAtStart ? std::optional(tokenFor(u"user-1"_s)) : std::nullopt, std::nullopt);
        SessionService session(m_portal->url());
        QSignalSpy loaded(&session, &SessionService::loaded);
        QVERIFY(!session.isLoaded());
        QVERIFY(!session.isSignedIn());
        QVERIFY(loaded.wait());
        QVERIFY(session.isLoaded());
        QCOMPARE(session.isSignedIn(), storedAtStart);
        QCOMPARE(session.userId(), storedAtStart ? std::optional(u"user-1"_s) : std::nullopt);

        QSignalSpy read(&session, &SessionService::authStatusRead);
        store(tokenFor(u"user-2"_s), u"refresh"_s);
        // store() bypasses the queue, so the session sees user-2 only after this announcement.
        AppNotifications::shared().postAuthStatusChanged();
        QVERIFY(read.wait());
        QVERIFY(session.isSignedIn());
        QCOMPARE(session.userId(), u"user-2"_s);

        // Signing out is asked of the queue, and the reading after the announcement sees it.
        AuthClient(m_portal->url()).signOut();
        // signOut asks the queue for the removal, and the announcement's reread is expected to
        // come after it.
        AppNotifications::shared().postAuthStatusChanged();
        QVERIFY(read.wait());
        QVERIFY(!session.isSignedIn());
        QCOMPARE(session.userId(), std::nullopt);
        QCOMPARE(read.size(), 2);
        QCOMPARE(loaded.size(), 1);
    }

    // Every asker gets the stored token when it suits them; askers that reject it share one
    // refresh at the portal and get its token, or none when the portal refuses, which signs out.
    void askersShareOneRefresh_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<std::optional<QString>>("refreshed");
        QTest::newRow("portal refreshes") << 200 << std::optional(u"new-access"_s);
        QTest::newRow("portal refuses") << 401 << std::optional<QString>();
    }

    // The portal is scripted with exactly one response, so a second refresh request would find
    // nothing to answer it.
    void askersShareOneRefresh() {
        QFETCH(int, status);
        QFETCH(std::optional<QString>, refreshed);
        store(u"old-access"_s, u"refresh-1"_s);
        m_portal->enqueue(Server::Response::json(R"({"access_token":"new-access"})", status));
        SessionService session(m_portal->url());
        QSignalSpy statusRead(&session, &SessionService::authStatusRead);

        // Two askers reject the stored "old-access". One accepts anything and, while the refresh
        // is running, adds a third, late rejecting asker.
        const auto rejectsOld = [](const QString& token) { return token != u"old-access"; };
        const auto takesAny = [](const QString&) { return true; };
        Answers rejecting, accepting, late;
        QObject context;
        for (int i = 0; i < 2; ++i)
            session.validAccessToken(&context, rejectsOld, [&](const std::optional<QString>& token) {
                rejecting.tokens.append(token);
            });
        session.validAccessToken(&context, takesAny, [&](const std::optional<QString>& token) {
            accepting.tokens.append(token);
            // Asked while the refresh runs: it waits for the refresh's token instead of its own.
            session.validAccessToken(&context, rejectsOld,
                                     [&](const std::optional<QString>& token) { late.tokens.append(token); });
        });
        // Answers arrive only later from the event loop, never inside validAccessToken itself.
        QVERIFY(rejecting.tokens.isEmpty() && accepting.tokens.isEmpty()); // never before returning
        QTRY_COMPARE(accepting.tokens, QList<std::optional<QString>>{u"old-access"_s});
        QTRY_COMPARE(rejecting.tokens, (QList<std::optional<QString>>{refreshed, refreshed}));
        QTRY_COMPARE(late.tokens, QList<std::optional<QString>>{refreshed});
        // Three rejecting askers and a single portal request: the refresh is shared, and its body
        // carries the stored refresh token.
        QCOMPARE(m_portal->requests().size(), 1);
        QCOMPARE(m_portal->requests().first().body, QByteArray(R"({"refresh_token":"refresh-1"})"));
        QTRY_VERIFY(statusRead.size() >= 1);
        QCOMPARE(session.isSignedIn(), refreshed.has_value());
        // For the 401 row refreshed is none, so the access item must be gone from the keychain and
        // the session signed out.
        QCOMPARE(readKeychainValue(AuthClient::accessTokenKey), refreshed);
    }

    // The token read last answers later askers without the keyring. A change made behind the
    // session's back is seen once it is announced; a write asked through the keyring's queue
    // is seen by the next asker at once.
    void keepsTheTokenUntilTheSignInChanges_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<std::optional<QString>>("seen");
        QTest::newRow("stored elsewhere, not announced") << u"store"_s << std::optional(u"first"_s);
        QTest::newRow("stored elsewhere and announced") << u"store, announce"_s << std::optional(u"second"_s);
        QTest::newRow("removed elsewhere and announced") << u"remove, announce"_s << std::optional<QString>();
        QTest::newRow("written through the queue") << u"queue"_s << std::optional(u"second"_s);
        QTest::newRow("signed out") << u"sign out"_s << std::optional<QString>();
    }

    void keepsTheTokenUntilTheSignInChanges() {
        QFETCH(QString, change);
        QFETCH(std::optional<QString>, seen);
        store(u"first"_s, u"refresh"_s);
        SessionService session(m_portal->url());
        QSignalSpy loaded(&session, &SessionService::loaded);
        QVERIFY(loaded.wait());
        // Asks with an accepting validator and waits up to 10 seconds. On timeout it returns a
        // marker instead of an answer.
        const auto ask = [&session] {
            std::optional<std::optional<QString>> answer;
            QObject context;
            session.validAccessToken(
                &context, [](const QString&) { return true; },
                [&answer](const std::optional<QString>& token) { answer = token; });
            if (!QTest::qWaitFor([&answer] { return answer.has_value(); }, 10000))
                return std::optional(u"<no answer>"_s);
            return *answer;
        };
        QCOMPARE(ask(), u"first"_s);

        QSignalSpy statusRead(&session, &SessionService::authStatusRead);
        // Rows whose change begins with "store" or "remove" write directly. "queue" and "sign out"
        // go through KeyringQueue. Only rows ending in "announce" post the change.
        if (change.startsWith(u"store"))
            store(u"second"_s, u"refresh"_s);
        else if (change.startsWith(u"remove"))
            store(std::nullopt, std::nullopt);
        else if (change == u"queue")
            KeyringQueue::save(u"second"_s, AuthClient::accessTokenKey);
        else if (change == u"sign out")
            AuthClient(m_portal->url()).signOut();
        if (change.endsWith(u"announce")) {
            AppNotifications::shared().postAuthStatusChanged();
            QVERIFY(statusRead.wait());
        }
        // Asking twice shows the answer is kept rather than recomputed differently on the second
        // ask.
        QCOMPARE(ask(), seen);
        QCOMPARE(ask(), seen);
        // In the unannounced "store" row the keychain already holds "second" while the session
        // still answers "first" from its kept token.
        QCOMPARE(readKeychainValue(AuthClient::accessTokenKey),
                 change == u"store" ? std::optional(u"second"_s) : seen);
    }

    // A reading asked before a write does not answer an asker who came after it.
    void aReadingAfterAWriteSeesIt() {
        store(u"first"_s, std::nullopt);
        SessionService session(m_portal->url());
        const auto takesAny = [](const QString&) { return true; };
        std::optional<QString> before, after;
        QObject context;
        // The first ask is made before the queued save and the second after it. Each must see the
        // keychain as it stood at its place in the queue.
        session.validAccessToken(&context, takesAny, [&](const std::optional<QString>& t) { before = t; });
        KeyringQueue::save(u"second"_s, AuthClient::accessTokenKey);
        session.validAccessToken(&context, takesAny, [&](const std::optional<QString>& t) { after = t; });
        QTRY_COMPARE(after, u"second"_s);
        QCOMPARE(before, u"first"_s);
    }

    void anAskerDestroyedBeforeTheAnswerHearsNothing() {
        store(u"token"_s, std::nullopt);
        SessionService session(m_portal->url());
        bool answered = false;
        bool witnessAnswered = false;
        QObject witness;
        auto* asker = new QObject;
        session.validAccessToken(
            asker, [](const QString&) { return true; }, [&](const auto&) { answered = true; });
        session.validAccessToken(
            &witness, [](const QString&) { return true; }, [&](const auto&) { witnessAnswered = true; });
        // The asker is deleted while its request is pending. The witness's answer shows that
        // processing has happened, and a further 50 ms wait gives any late callback a chance to
        // appear.
        delete asker;
        QTRY_VERIFY(witnessAnswered);
        QTest::qWait(50);
        QVERIFY(!answered);
    }

    // Writes run in the order asked, whatever each one costs.
    void writesKeepTheirOrder_data() {
        QTest::addColumn<QStringList>("writes"); // a value to save, or "-" to remove
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::newRow("save, then remove") << QStringList{u"a"_s, u"-"_s} << std::optional<QString>();
        QTest::newRow("remove, then save") << QStringList{u"-"_s, u"b"_s} << std::optional(u"b"_s);
        QTest::newRow("save twice") << QStringList{u"a"_s, u"b"_s} << std::optional(u"b"_s);
        QTest::newRow("save, remove, save") << QStringList{u"a"_s, u"-"_s, u"c"_s} << std::optional(u"c"_s);
        QTest::newRow("save, save, remove")
            << QStringList{u"a"_s, u"b"_s, u"-"_s} << std::optional<QString>();
    }

    void writesKeepTheirOrder() {
        QFETCH(QStringList, writes);
        QFETCH(std::optional<QString>, stored);
        store(u"before"_s, std::nullopt);
        // Measured as a difference, since the counter also counts writes from earlier tests in the
        // process.
        const quint64 writesBefore = KeyringQueue::writesAsked();
        for (const QString& write : writes) {
            if (write == u"-")
                KeyringQueue::remove(AuthClient::accessTokenKey);
            else
                KeyringQueue::save(write, AuthClient::accessTokenKey);
        }
        QCOMPARE(KeyringQueue::writesAsked(), writesBefore + quint64(writes.size()));
        // A read through the queue waits behind the writes, so it sees the last one. The direct
        // read checks the same value is stored for other clients.
        QCOMPARE(readThroughTheQueue(AuthClient::accessTokenKey), stored);
        QCOMPARE(readKeychainValue(AuthClient::accessTokenKey), stored); // as any other client sees it
    }

    void aReadAheadAnswersOnlyAReadOfItsAccountAskedRightAfter_data() {
        QTest::addColumn<QString>("between"); // what is asked between the read-ahead and the read
        QTest::addColumn<QString>("nextRead");
        QTest::addColumn<QString>("readAfter");
        QTest::newRow("nothing") << QString() << u"ahead"_s << u"behind"_s;
        QTest::newRow("a read of another account") << u"read"_s << u"behind"_s << u"behind"_s;
        QTest::newRow("a save") << u"save"_s << u"queued"_s << u"queued"_s;
        QTest::newRow("a removal") << u"remove"_s << QString() << QString();
    }

    // The read-ahead caches "ahead", then "behind" is written directly. With nothing between, the
    // next read gets the cached "ahead" and the read after it reaches the keyring. A read of
    // another account, a save or a removal in between discards the cached value.
    void aReadAheadAnswersOnlyAReadOfItsAccountAskedRightAfter() {
        QFETCH(QString, between);
        QFETCH(QString, nextRead);
        QFETCH(QString, readAfter);
        store(u"ahead"_s, std::nullopt);
        KeyringQueue::readAhead(AuthClient::accessTokenKey);
        QVERIFY(wexo::test::waitForKeyringQueue());
        // Written behind the queue's back: only a read that goes to the keyring sees it.
        saveKeychainValue(u"behind"_s, AuthClient::accessTokenKey);
        if (between == u"read")
            QCOMPARE(readThroughTheQueue(AuthClient::refreshTokenKey), std::nullopt);
        else if (between == u"save")
            KeyringQueue::save(u"queued"_s, AuthClient::accessTokenKey);
        else if (between == u"remove")
            KeyringQueue::remove(AuthClient::accessTokenKey);
        QCOMPARE(readThroughTheQueue(AuthClient::accessTokenKey), orNone(nextRead));
        // It answers once.
        QCOMPARE(readThroughTheQueue(AuthClient::accessTokenKey), orNone(readAfter));
    }

    // A program that asks for a write and ends at once, as one that signs out and quits does.
    void writesAskedBeforeTheEndAreKept_data() {
        QTest::addColumn<QString>("write");
        QTest::addColumn<QString>("kept"); // null: no item
        QTest::newRow("save") << u"save"_s << u"saved at the end"_s;
        QTest::newRow("remove") << u"remove"_s << QString();
    }

    void writesAskedBeforeTheEndAreKept() {
        QFETCH(QString, write);
        QFETCH(QString, kept);
        saveKeychainValue(u"before"_s, AuthClient::accessTokenKey);
        QProcess child;
        // Runs this executable in its --write-and-end mode, which asks for one write and returns
        // before any event loop runs.
        child.start(QCoreApplication::applicationFilePath(), {u"--write-and-end"_s, write});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // The kept value must be visible after the child has exited, even though the child
        // returned right after asking for the write.
        QCOMPARE(readKeychainValue(AuthClient::accessTokenKey), orNone(kept));
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Child mode: exactly two arguments, the flag and "save"; any other second argument removes
    // the item.
    if (argc == 3 && QByteArrayView(argv[1]) == "--write-and-end") {
        if (QByteArrayView(argv[2]) == "save")
            KeyringQueue::save(u"saved at the end"_s, AuthClient::accessTokenKey);
        else
            KeyringQueue::remove(AuthClient::accessTokenKey);
        // Returns without calling exec, so the test passes only if the asked write is finished by
        // the time the process ends.
        return 0;
    }
    SessionServiceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SessionServiceTest.moc"
