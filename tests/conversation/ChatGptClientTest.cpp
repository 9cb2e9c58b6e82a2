/*
 * Tests ChatGptClient end to end against a ScriptedHttpServer on loopback that answers as the
 * relay and, for refreshes, as the auth endpoint, with tokens kept in the system keychain. Before
 * each test, init() stores a valid access token and a refresh token and builds a fresh server,
 * SessionService and ChatGptClient. send() records every chunk and the outcome into m_seen.
 * Crash-reporter captures and breadcrumbs are appended to m_reports in arrival order. cleanup()
 * cancels the call, deletes the server, restores the network settings some tests change, and signs
 * out, so every test starts from the same keychain state.
 */
#include "conversation/ChatGptClient.h"
#include "auth/AuthClient.h"
#include "auth/SessionService.h"
#include "auth/TokenStore.h"
#include "core/AppNotifications.h"
#include "core/CrashReporter.h"
#include "core/NetworkAccess.h"
#include "support/KeyringQueueWait.h"
#include "support/ScriptedHttpServer.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTest>

#include <unistd.h>

using namespace wexo;
using namespace Qt::StringLiterals;
using Server = wexo::test::ScriptedHttpServer;
using wexo::test::waitForKeyringQueue;

namespace {

// URL-safe alphabet without '=' padding, the encoding used for the middle segment that tokenWith
// builds.
QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Builds a three-segment, dot-separated token whose first and last segments are fixed. Only the
// claims segment varies, so a token's expiry and user id are whatever the given claims say.
QString tokenWith(const QJsonObject& claims) {
    return QString::fromLatin1("eyJhbGciOiJIUzI1NiJ9." +
                               base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + ".c2ln");
}

// Seconds since the epoch with the milliseconds kept as a fraction, for example 12345 ms gives
// 12.345, matching the unit of the "exp" claim.
double nowSeconds() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Counts the test runs: each gets tokens of its own, since the client remembers the tokens that
// the relay refused for the rest of the process.
int testRun = 0;

// Expires in the year 2100.
QString validToken() {
    // The "run" claim changes the encoded payload, and so the whole token, with every test run.
    return tokenWith({{u"sub"_s, u"u1"_s}, {u"exp"_s, 4102444800.0}, {u"run"_s, testRun}});
}
// The expiry is ten seconds in the past; the "name" claim lets callers make such tokens differ.
QString expiredToken(const QString& name) {
    return tokenWith({{u"sub"_s, u"u1"_s}, {u"name"_s, name}, {u"exp"_s, nowSeconds() - 10}});
}

// One event as compact JSON without a terminator, so callers decide how lines end. Several deltas
// may share sequence number 1, and the client still delivers each of them.
QByteArray deltaLine(const QString& text, int sequence = 1) {
    return QJsonDocument(QJsonObject{{u"type"_s, u"response.output_text.delta"_s},
                                     {u"sequence_number"_s, sequence},
                                     {u"delta"_s, text}})
        .toJson(QJsonDocument::Compact);
}

// On success, the call's outcome is the id inside "response".
QByteArray completedLine(const QString& id) {
    return QJsonDocument(QJsonObject{{u"type"_s, u"response.completed"_s},
                                     {u"sequence_number"_s, 9},
                                     {u"response"_s, QJsonObject{{u"id"_s, id}}}})
        .toJson(QJsonDocument::Compact);
}

// The outcome texts for a stream that ends without a usable completion id, and for a call that has
// no usable access token.
const QString missingResponseIdText = QStringLiteral("Unknown server error. Please try again later");
const QString missingKeyText = QStringLiteral("Something went wrong. Please sign in again.");

// What a call delivered, in the caller's words: the outcome's text is the response id or
// the error description.
struct Seen {
    QStringList chunks;
    // Counts outcome callbacks, so tests can require exactly one or none.
    int outcomes = 0;
    // Reflects only the most recent outcome.
    bool failed = false;
    QString outcome;
};

// Sends standard output to a file for the lifetime of the object.
class CapturedStdout {
public:
    // Flushing first sends anything stdio still buffers to the real output and not into the file.
    // The original descriptor is kept so restore() can put it back.
    CapturedStdout() {
        m_file.open();
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~CapturedStdout() { restore(); }

    // Restores stdout before reading, so output after this call goes back to the console. It then
    // returns every non-empty line the file received.
    QList<QByteArray> lines() {
        restore();
        m_file.seek(0);
        QList<QByteArray> lines = m_file.readAll().split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }

private:
    // The second flush moves captured stdio bytes into the file before the switch back. Setting
    // m_saved to -1 makes later calls, including the destructor's after lines(), do nothing.
    void restore() {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        m_saved = -1;
    }

    QTemporaryFile m_file;
    int m_saved = -1;
};

} // namespace

// QtTest runs each private slot between init() and cleanup(). The members below hold the state of
// the test that is currently running.
class ChatGptClientTest : public QObject {
    Q_OBJECT

    Server* m_server = nullptr;
    // Recreated in every init() against the new server's URL.
    std::unique_ptr<SessionService> m_session;
    std::unique_ptr<ChatGptClient> m_client;
    Seen m_seen;
    QStringList m_reports; // captures and breadcrumbs in the order the crash reporter got them
    // Kept so that cleanup() and the chunk hook in the cancelling test can cancel the current
    // call.
    std::shared_ptr<PromptCall> m_call;

    // Wraps sendPrompt and stores the returned call in m_call. The chunk callback records each
    // chunk first and then runs the optional extra hook. The outcome callback stores either the
    // error description or the response id.
    std::shared_ptr<PromptCall> send(const QString& prompt = QStringLiteral("What is this?"),
                                     const std::optional<QString>& image = std::nullopt,
                                     const std::optional<QString>& previousId = std::nullopt,
                                     std::function<void(const QString&)> alsoOnChunk = {}) {
        m_call = m_client->sendPrompt(
            prompt, image, previousId,
            [this, alsoOnChunk](const QString& chunk) {
                m_seen.chunks.append(chunk);
                if (alsoOnChunk)
                    alsoOnChunk(chunk);
            },
            [this](const PromptOutcome& outcome) {
                ++m_seen.outcomes;
                m_seen.failed = std::holds_alternative<ScreenshotPromptError>(outcome);
                m_seen.outcome = m_seen.failed ? std::get<ScreenshotPromptError>(outcome).errorDescription()
                                               : std::get<QString>(outcome);
            });
        return m_call;
    }

    bool waitForOutcome(int timeoutMs = 5000) {
        // Runs the event loop until an outcome arrives. It returns false after the timeout, so a
        // call that never finishes fails the QVERIFY around it.
        return QTest::qWaitFor([this] { return m_seen.outcomes > 0; }, timeoutMs);
    }

    // Stores the access token (removes it for none) as another program would, and announces the
    // change, as a sign-in does, so that the session reads it again.
    bool storeAccessToken(const std::optional<QString>& token) {
        if (token)
            saveKeychainValue(*token, AuthClient::accessTokenKey);
        else
            deleteKeychainValue(AuthClient::accessTokenKey);
        // The spy exists before the notification is posted, so an authStatusRead emitted at once
        // is not missed.
        QSignalSpy read(m_session.get(), &SessionService::authStatusRead);
        AppNotifications::shared().postAuthStatusChanged();
        return read.wait();
    }

private slots:
    void initTestCase() {
        // The connections below last for the whole run. Their "capture <type>" and "breadcrumb
        // <category>" strings are the format that every m_reports comparison expects.
        QVERIFY2(isKeychainAvailable(), "needs a Secret Service (run inside scripts/session)");
        connect(&CrashReporter::shared(), &CrashReporter::errorCaptured, this,
                [this](const QString& type, const QString&) {
                    m_reports.append(QStringLiteral("capture ") + type);
                });
        connect(&CrashReporter::shared(), &CrashReporter::breadcrumbAdded, this,
                [this](CrashReporter::Level level, const QString& category) {
                    // A breadcrumb at any level other than Error is recorded as a failure of
                    // whichever test is running.
                    QCOMPARE(level, CrashReporter::Level::Error);
                    m_reports.append(QStringLiteral("breadcrumb ") + category);
                });
    }

    void init() {
        // Incremented before validToken() is called below, so the stored token carries this run's
        // value.
        ++testRun;
        m_server = new Server(this);
        QVERIFY(m_server->listen());
        // Tokens and the user id are written before the session is created, so it reads this
        // state.
        saveKeychainValue(validToken(), AuthClient::accessTokenKey);
        saveKeychainValue(QStringLiteral("refresh-1"), AuthClient::refreshTokenKey);
        AuthClient().setUserId(std::nullopt);
        m_session = std::make_unique<SessionService>(m_server->url());
        m_client = std::make_unique<ChatGptClient>(*m_session, m_server->url());
        m_seen = {};
        m_reports.clear();
    }

    void cleanup() {
        // Cancelling before the server is deleted keeps a call still in flight from calling back
        // into state that later tests use.
        if (m_call)
            m_call->cancel();
        m_call.reset();
        delete m_server;
        // Undoes the timeout and proxy changes that some tests make.
        NetworkAccess::setTransferTimeout(NetworkAccess::defaultTransferTimeout);
        NetworkAccess::shared().setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        AuthClient().signOut();
        // Waits until the sign-out's keychain deletions are done, so they cannot land after the
        // next init() writes new tokens.
        QVERIFY(waitForKeyringQueue());
    }

    void requestAsReceived_data() {
        // A null QString in these columns means that the value is not given at all.
        QTest::addColumn<QString>("userId"); // null: none stored
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("previousId");
        QTest::newRow("nothing optional") << QString() << QString() << QString();
        QTest::newRow("everything") << QStringLiteral("user-7") << QStringLiteral("iVBORw0KGgo=")
                                    << QStringLiteral("resp_41");
    }

    // Checks one POST to "/" for its headers, their order, and a single-line JSON body that
    // contains only the fields that were given.
    void requestAsReceived() {
        QFETCH(QString, userId);
        QFETCH(QString, image);
        QFETCH(QString, previousId);
        if (!userId.isNull())
            AuthClient().setUserId(userId);
        m_server->enqueue(Server::Response::lines({deltaLine(u"ok"_s), completedLine(u"resp_42"_s)}));

        // Leading and trailing spaces, an accented letter and a character outside the BMP must
        // reach the body unchanged.
        const QString prompt = QStringLiteral("  Was ist das? \u00e9\U0001F600 ");
        send(prompt, image.isNull() ? std::nullopt : std::optional(image),
             previousId.isNull() ? std::nullopt : std::optional(previousId));
        QVERIFY(waitForOutcome());
        QCOMPARE(m_seen.outcome, QStringLiteral("resp_42"));
        QCOMPARE(m_server->requests().size(), 1);

        const Server::Request& request = m_server->requests().at(0);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/"));
        QCOMPARE(request.header("Authorization"), "Bearer " + validToken().toUtf8());
        QCOMPARE(request.header("Content-Type"), QByteArray("text/event-stream"));
        // The server keeps every header, so the filter keeps only the client's own headers in the
        // order they were sent.
        QStringList ours; // our headers in the order they were sent
        for (const Server::Header& h : request.headers)
            if (h.first == "Authorization" || h.first == "Content-Type" || h.first == "X-Wexo-UserId")
                ours.append(QString::fromLatin1(h.first));
        QStringList expectedOrder{QStringLiteral("Authorization"), QStringLiteral("Content-Type")};
        if (!userId.isNull())
            expectedOrder.append(QStringLiteral("X-Wexo-UserId"));
        QCOMPARE(ours, expectedOrder);
        QCOMPARE(request.hasHeader("X-Wexo-UserId"), !userId.isNull());
        QCOMPARE(request.header("X-Wexo-UserId"), userId.toUtf8());

        // Neither a line break nor ": " may appear, which rules out indented JSON.
        QVERIFY(!request.body.contains('\n') && !request.body.contains(": "));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        QStringList keys{QStringLiteral("prompt")};
        if (!image.isNull())
            keys << QStringLiteral("image");
        if (!previousId.isNull())
            keys << QStringLiteral("previousResponseId");
        keys.sort();
        // QJsonObject::keys() is sorted, hence the sort above.
        QCOMPARE(body.keys(), keys); // absent, not null
        QCOMPARE(body.value(u"prompt").toString(), prompt);
        // For an absent key, toString() yields an empty string, which compares equal to the null
        // fetched value.
        QCOMPARE(body.value(u"image").toString(), image);
        QCOMPARE(body.value(u"previousResponseId").toString(), previousId);
    }

    // Even without a token, the failure is delivered later and not inside sendPrompt: the count is
    // still zero when send() returns.
    void nothingArrivesBeforeSendPromptReturns() {
        QVERIFY(storeAccessToken(std::nullopt));
        send();
        QCOMPARE(m_seen.outcomes, 0);
        QVERIFY(waitForOutcome());
        QCOMPARE(m_seen.outcome, missingKeyText);
        QCOMPARE(m_reports, QStringList{QStringLiteral("capture ScreenshotPromptError.missingAPIKey")});
        QCOMPARE(m_server->requests().size(), 0);
    }

    void statusOtherThan200FailsWithoutRetry_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("401") << 401;
        QTest::newRow("500") << 500;
        QTest::newRow("204") << 204;
    }

    // Any status other than 200 fails the call, including 204, and the deltas in its body are
    // never delivered. Each failure yields one capture followed by one network breadcrumb.
    void statusOtherThan200FailsWithoutRetry() {
        QFETCH(int, status);
        Server::Response response =
            Server::Response::lines({deltaLine(u"never shown"_s), completedLine(u"r"_s)});
        response.status = status;
        response.reason = "Status";
        m_server->enqueue(response);
        send();
        QVERIFY(waitForOutcome());
        QCOMPARE(m_seen.outcome, QStringLiteral("Server responded with status code: %1").arg(status));
        QVERIFY(m_seen.chunks.isEmpty());
        QCOMPARE(m_reports, (QStringList{QStringLiteral("capture ScreenshotPromptError.failedResponse"),
                                         QStringLiteral("breadcrumb network")}));
        QTest::qWait(100); // room for a retry or refresh that must not happen
        QCOMPARE(m_server->requests().size(), 1);
        // A 401 does not remove the stored token; only the next call reacts to it.
        QCOMPARE(readKeychainValue(AuthClient::accessTokenKey), validToken());
    }

    // A redirect ends the call with its status: neither the question nor the token goes to the
    // other address, which a user could otherwise see answering in the relay's place.
    void redirectsFailWithTheirStatus_data() {
        // Each of the four redirect statuses is paired with both targets, and one more row points
        // at a listener that never answers.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("target");
        for (const int status : {301, 302, 307, 308}) {
            QTest::addRow("%d to another loopback server", status) << status << u"server"_s;
            QTest::addRow("%d to plain http elsewhere, through a proxy", status) << status << u"proxy"_s;
        }
        // Once a followed redirect met a target that never answers and reported its status late.
        QTest::addRow("307 to a server that never answers") << 307 << u"silent"_s;
    }

    void redirectsFailWithTheirStatus() {
        QFETCH(int, status);
        QFETCH(QString, target);
        // With a timeout of 1.5 s, the check below for under 1000 ms shows that the redirect's
        // status ends the call at once and not through the timeout.
        NetworkAccess::setTransferTimeout(std::chrono::milliseconds(1500));
        // Through a proxy, the proxy forwards the question to the relay and brings back its
        // redirect; a followed hop would be a second request to the proxy.
        Server elsewhere;
        QVERIFY(elsewhere.listen());
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QByteArray location = elsewhere.url(u"/steal"_s).toEncoded();
        if (target == u"proxy") {
            location = "http://relay.wexo.invalid/steal";
            NetworkAccess::shared().setProxy(
                QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, elsewhere.port()));
        } else if (target == u"silent") {
            location = "http://127.0.0.1:" + QByteArray::number(silent.serverPort()) + "/steal";
        }
        Server::Response redirect = Server::Response::json("{}", status);
        redirect.headers.append({"Location", location});
        // In the proxy rows, every request reaches `elsewhere`, so it both returns the redirect
        // and would receive any followed hop.
        Server& relay = target == u"proxy" ? elsewhere : *m_server;
        relay.enqueue(redirect);
        // If the redirect were followed, this successful stream would make the outcome "evil" and
        // fail the comparison.
        elsewhere.enqueue(Server::Response::lines({deltaLine(u"not the relay"_s), completedLine(u"evil"_s)}));
        // A stored user id adds one more header that must not reach the redirect target.
        AuthClient().setUserId(u"user-7"_s);

        QElapsedTimer clock;
        clock.start();
        send();
        QVERIFY(waitForOutcome());
        QVERIFY2(clock.elapsed() < 1000, "well before the transfer timeout");
        QCOMPARE(m_seen.outcome, QStringLiteral("Server responded with status code: %1").arg(status));
        QVERIFY(m_seen.chunks.isEmpty());
        QCOMPARE(m_reports, (QStringList{QStringLiteral("capture ScreenshotPromptError.failedResponse"),
                                         QStringLiteral("breadcrumb network")}));
        QTest::qWait(100); // room for a hop that must not happen
        QCOMPARE(relay.requests().size(), 1);
        QCOMPARE(relay.requests().at(0).header("Authorization"), "Bearer " + validToken().toUtf8());
        // The single request to `elsewhere` in the proxy rows is the original one, sent through
        // the proxy.
        QCOMPARE(elsewhere.requests().size(), target == u"proxy" ? 1 : 0);
        // No connection reached the listener that never answers.
        QVERIFY(!silent.hasPendingConnections());
    }

    // The status is judged when the head arrives, whenever the body comes.
    void anErrorStatusFailsAsSoonAsTheHeadArrives_data() {
        QTest::addColumn<bool>("stall");
        QTest::newRow("body two seconds later") << false;
        QTest::newRow("body never comes") << true;
    }

    void anErrorStatusFailsAsSoonAsTheHeadArrives() {
        QFETCH(bool, stall);
        Server::Response response;
        response.status = 503;
        response.reason = "Service Unavailable";
        // A body piece is its bytes and a delay in milliseconds, as the row names state.
        response.body = {{R"({"error":"overloaded"})", 2000}};
        response.stall = stall;
        m_server->enqueue(response);
        QElapsedTimer sinceHead;
        // The clock starts when the server has read the request, so the elapsed time measures how
        // long the client takes after the head is sent.
        connect(m_server, &Server::requestReceived, this, [&sinceHead] { sinceHead.start(); });
        send();
        QVERIFY(waitForOutcome());
        QVERIFY(sinceHead.isValid());
        // The head goes out right after the request is read; the body would take 2 s.
        QVERIFY2(sinceHead.elapsed() < 500, qPrintable(QString::number(sinceHead.elapsed())));
        QCOMPARE(m_seen.outcome, QStringLiteral("Server responded with status code: 503"));
        QCOMPARE(m_reports, (QStringList{QStringLiteral("capture ScreenshotPromptError.failedResponse"),
                                         QStringLiteral("breadcrumb network")}));
    }

    // A relay that keeps the connection open after the completion does not hold the reply.
    void theCompletionEndsTheCallAtOnce() {
        // The response stays open after its completion line. Finishing under 1500 ms shows that
        // the completion, not the transfer timeout, ends the call.
        NetworkAccess::setTransferTimeout(std::chrono::milliseconds(3000));
        Server::Response response =
            Server::Response::lines({deltaLine(u"Hel"_s), completedLine(u"resp_1"_s)});
        response.stall = true;
        m_server->enqueue(response);
        QElapsedTimer clock;
        clock.start();
        send();
        QVERIFY(waitForOutcome());
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(m_seen.outcome, u"resp_1"_s);
        QCOMPARE(m_seen.chunks, QStringList{u"Hel"_s});
        QTest::qWait(3500); // past the transfer timeout: nothing more is reported
        // Waiting past the timeout gives any late error a chance to arrive as a second outcome.
        QCOMPARE(m_seen.outcomes, 1);
        QVERIFY(m_reports.isEmpty());
    }

    // Stored values that become header values are never sent with control characters in them.
    void controlCharactersInStoredValues_data() {
        // The rows with a line break or a NUL drop only the header and the call still succeeds. A
        // space and a non-ASCII letter are sent as UTF-8. A token with a line break counts as no
        // token at all, so nothing is sent.
        QTest::addColumn<QString>("token");  // empty: the valid one
        QTest::addColumn<QString>("userId"); // null: none stored
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QByteArray>("userIdHeader"); // as sent; empty: not sent
        QTest::newRow("user id with a line break is left out")
            << QString() << u"u1\r\nX-Injected: yes"_s << u"resp_1"_s << QByteArray();
        QTest::newRow("user id with a NUL is left out")
            << QString() << QStringLiteral("u1\u0000x") << u"resp_1"_s << QByteArray();
        QTest::newRow("plain user id is sent")
            << QString() << u"u1 \u00e4"_s << u"resp_1"_s << QByteArray("u1 \xc3\xa4");
        QTest::newRow("token with a line break is unusable")
            << validToken() + u"\nX-Injected: yes"_s << QString() << missingKeyText << QByteArray();
    }

    void controlCharactersInStoredValues() {
        QFETCH(QString, token);
        QFETCH(QString, userId);
        QFETCH(QString, outcome);
        QFETCH(QByteArray, userIdHeader);
        // An empty token keeps the valid one that init() stored.
        if (!token.isEmpty())
            QVERIFY(storeAccessToken(token));
        if (!userId.isNull())
            AuthClient().setUserId(userId);
        m_server->enqueue(Server::Response::lines({completedLine(u"resp_1"_s)}));
        send();
        QVERIFY(waitForOutcome());
        QCOMPARE(m_seen.outcome, outcome);
        // With no usable token, nothing reaches the server, so there are no headers to check.
        if (outcome == missingKeyText) {
            QCOMPARE(m_server->requests().size(), 0);
            return;
        }
        QCOMPARE(m_server->requests().size(), 1);
        const Server::Request& request = m_server->requests().at(0);
        QCOMPARE(request.hasHeader("X-Wexo-UserId"), !userIdHeader.isEmpty());
        QCOMPARE(request.header("X-Wexo-UserId"), userIdHeader);
        // No injected header appears in any row.
        QVERIFY(!request.hasHeader("X-Injected"));
    }

    // A token the relay refuses is refreshed before the next question, not used again until its
    // expiry; the refused question itself is not sent again.
    void afterA401TheNextQuestionRefreshesFirst_data() {
        // After a 401, the next call first posts to the refresh path and then asks its question.
        // After a 503, the next call asks at once with the same token.
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<QByteArray>>("paths"); // of all requests, in order
        using L = QList<QByteArray>;
        QTest::newRow("401") << 401 << L{"/", "/api/auth/refresh", "/"};
        QTest::newRow("503: the token stays in use") << 503 << L{"/", "/"};
    }

    void afterA401TheNextQuestionRefreshesFirst() {
        QFETCH(int, status);
        QFETCH(QList<QByteArray>, paths);
        m_server->enqueue(Server::Response::json(R"({"error":"refused"})", status));
        send();
        QVERIFY(waitForOutcome());
        QCOMPARE(m_seen.outcome, QStringLiteral("Server responded with status code: %1").arg(status));
        QTest::qWait(100); // room for a retry that must not happen
        QCOMPARE(m_server->requests().size(), 1);

        // The fresh token expires far ahead, so the refresh is caused by the refusal and not by
        // expiry.
        const QString fresh = tokenWith({{u"sub"_s, u"u1"_s}, {u"exp"_s, 4102444800.0}, {u"n"_s, 2}});
        if (status == 401)
            m_server->enqueue(
                Server::Response::json(QJsonDocument(QJsonObject{{u"access_token"_s, fresh}}).toJson()));
        m_server->enqueue(Server::Response::lines({deltaLine(u"ok"_s), completedLine(u"resp_2"_s)}));
        // Without this reset, waitForOutcome would return at once on the first call's outcome.
        m_seen = {};
        send();
        QVERIFY(waitForOutcome());
        QCOMPARE(m_seen.outcome, u"resp_2"_s);
        QList<QByteArray> got;
        for (const Server::Request& request : m_server->requests())
            got.append(request.path);
        QCOMPARE(got, paths);
        // For a 401 the second question carries the refreshed token, and for a 503 the original
        // one.
        QCOMPARE(m_server->requests().constLast().header("Authorization"),
                 "Bearer " + (status == 401 ? fresh : validToken()).toUtf8());
    }

    // Failures before any response headers are network errors. Failures after the body has started
    // are streaming errors, and the chunks delivered up to that point are kept.
    void transportFailures_data() {
        QTest::addColumn<QString>("relay");
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("reports");

        const QStringList network{QStringLiteral("capture ScreenshotPromptError.networkError"),
                                  QStringLiteral("breadcrumb network")};
        const QStringList streaming{QStringLiteral("capture ScreenshotPromptError.streamingFailed"),
                                    QStringLiteral("breadcrumb streaming")};
        QTest::newRow("connection refused") << u"refused"_s << QStringList()
                                            << QStringLiteral("Network error: Connection refused") << network;
        QTest::newRow("no answer within the timeout")
            << u"silent"_s << QStringList() << QStringLiteral("Network error: The request timed out.")
            << network;
        QTest::newRow("body stalls past the timeout")
            << u"stall"_s << QStringList{QStringLiteral("Hi")}
            << QStringLiteral("Streaming failed: Failed to read from stream: The request timed out.")
            << streaming;
        // This text ends after ": ", so because the test matches by prefix, any transport message
        // may follow it.
        QTest::newRow("disconnect in the middle")
            << u"cut"_s << QStringList{QStringLiteral("Hi"), QStringLiteral(" there")}
            << QStringLiteral("Streaming failed: Failed to read from stream: ") << streaming;
    }

    void transportFailures() {
        QFETCH(QString, relay);
        QFETCH(QStringList, chunks);
        QFETCH(QString, text);
        QFETCH(QStringList, reports);

        // The 400 ms timeout is short enough for the "silent" and "stall" rows to end quickly.
        NetworkAccess::setTransferTimeout(std::chrono::milliseconds(400));
        QTcpServer silent; // accepts and never answers
        QUrl relayUrl = m_server->url();
        if (relay == u"refused") {
            // Listening and then closing leaves a port that refuses connections.
            QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
            relayUrl.setPort(silent.serverPort());
            silent.close();
        } else if (relay == u"silent") {
            QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
            relayUrl.setPort(silent.serverPort());
        } else if (relay == u"stall") {
            Server::Response response = Server::Response::lines({deltaLine(u"Hi"_s)});
            response.stall = true;
            m_server->enqueue(response);
        } else {
            Server::Response response = Server::Response::lines(
                {deltaLine(u"Hi"_s), deltaLine(u" there"_s), completedLine(u"r"_s)}, 30);
            response.closeAfterPieces = 2;
            m_server->enqueue(response);
        }
        // Replaces init()'s client so that requests go to relayUrl, while the same session is
        // kept.
        m_client = std::make_unique<ChatGptClient>(*m_session, relayUrl);
        send();
        QVERIFY(waitForOutcome());
        QVERIFY(m_seen.failed);
        QVERIFY2(m_seen.outcome.startsWith(text), qPrintable(m_seen.outcome));
        QCOMPARE(m_seen.chunks, chunks);
        QCOMPARE(m_reports, reports);
    }

    // Each row is a stored token the client must treat as expired and refresh before asking:
    // expired, with the wrong number of segments, a payload that cannot be decoded or is not an
    // object, no "exp", or "exp" as text.
    void expiredTokenIsRefreshedFirst_data() {
        QTest::addColumn<QString>("token");
        QTest::newRow("expired") << expiredToken(QStringLiteral("old"));
        QTest::newRow("two segments")
            << QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + validToken().section(u'.', 1, 1);
        QTest::newRow("four segments") << validToken() + QStringLiteral(".extra");
        QTest::newRow("undecodable payload") << QStringLiteral("eyJhbGciOiJIUzI1NiJ9.%%%%.c2ln");
        QTest::newRow("payload not an object")
            << QString::fromLatin1("eyJhbGciOiJIUzI1NiJ9." + base64Url("[1,2]") + ".c2ln");
        QTest::newRow("no exp") << tokenWith({{u"sub"_s, u"u1"_s}});
        QTest::newRow("exp as text") << tokenWith({{u"exp"_s, QString::number(nowSeconds() + 3600)}});
    }

    void expiredTokenIsRefreshedFirst() {
        QFETCH(QString, token);
        QVERIFY(storeAccessToken(token));
        // The refreshed token has expired too: it is used all the same.
        const QString fresh =
            tokenWith({{u"sub"_s, u"u1"_s}, {u"userId"_s, u"user-9"_s}, {u"exp"_s, nowSeconds() - 5}});
        m_server->enqueue(
            Server::Response::json(QJsonDocument(QJsonObject{{u"access_token"_s, fresh}}).toJson()));
        m_server->enqueue(Server::Response::lines({deltaLine(u"ok"_s), completedLine(u"resp_1"_s)}));
        send();
        QVERIFY(waitForOutcome());
        QCOMPARE(m_seen.outcome, QStringLiteral("resp_1"));
        QCOMPARE(m_server->requests().size(), 2);
        QCOMPARE(m_server->requests().at(0).path, QByteArray("/api/auth/refresh"));
        // The refresh sends the refresh token that init() stored.
        QCOMPARE(QJsonDocument::fromJson(m_server->requests().at(0).body).object(),
                 QJsonObject({{u"refresh_token"_s, u"refresh-1"_s}}));
        QCOMPARE(m_server->requests().at(1).path, QByteArray("/"));
        QCOMPARE(m_server->requests().at(1).header("Authorization"), "Bearer " + fresh.toUtf8());
        // The refresh stored the new user id before the request was built.
        QCOMPARE(m_server->requests().at(1).header("X-Wexo-UserId"), QByteArray("user-9"));
    }

    // An expired token whose refresh gets a 401 signs the user out: both tokens and the user id
    // are gone, and the question is never sent.
    void failedRefreshSignsOutAndFails() {
        QVERIFY(storeAccessToken(expiredToken(QStringLiteral("old"))));
        AuthClient().setUserId(QStringLiteral("user-1"));
        m_server->enqueue(Server::Response::json("{}", 401));
        send();
        QVERIFY(waitForOutcome());
        QCOMPARE(m_seen.outcome, missingKeyText);
        QCOMPARE(m_reports, QStringList{QStringLiteral("capture ScreenshotPromptError.missingAPIKey")});
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(!readKeychainValue(AuthClient::accessTokenKey));
        QVERIFY(!readKeychainValue(AuthClient::refreshTokenKey));
        QVERIFY(!AuthClient::userId());
    }

    // Two and a quarter seconds left still counts as valid, and half a second past already counts
    // as expired, so fractions of a second count. Empty segments around a token are ignored, so
    // ".token.." reads as the token. One segment or an empty string counts as expired.
    void tokenExpiry_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("expired");
        QTest::newRow("an hour left") << validToken() << false;
        QTest::newRow("two seconds left, fractional")
            << tokenWith({{u"exp"_s, nowSeconds() + 2.25}}) << false;
        QTest::newRow("half a second past") << tokenWith({{u"exp"_s, nowSeconds() - 0.5}}) << true;
        QTest::newRow("empty segments are dropped")
            << QStringLiteral(".") + validToken() + QStringLiteral("..") << false;
        // The payload segment uses the URL-safe alphabet, as its '-' and '_' characters show.
        QTest::newRow("URL-safe payload")
            << u"eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjQxMDI0NDQ4MDAsImsiOiJ-fn4_Pz8ifQ.c2ln"_s << false;
        QTest::newRow("one segment") << QStringLiteral("abc") << true;
        QTest::newRow("empty") << QString() << true;
    }

    // A static check on the string alone, with no server involved.
    void tokenExpiry() {
        QFETCH(QString, token);
        QFETCH(bool, expired);
        QCOMPARE(ChatGptClient::isTokenExpired(token), expired);
    }

    void streams_data() {
        // In streams(), each piece follows the previous one after 25 ms, so a row decides where
        // reads are split.
        QTest::addColumn<QList<QByteArray>>("pieces"); // sent one after another, each on its own
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("reports");

        using L = QList<QByteArray>;
        const QByteArray d1 = deltaLine(u"Hel"_s), d2 = deltaLine(u"lo"_s), c1 = completedLine(u"resp_1"_s);
        const QStringList hello{QStringLiteral("Hel"), QStringLiteral("lo")};
        const QString parsing = QStringLiteral("breadcrumb parsing");
        const QStringList noId{QStringLiteral("capture ScreenshotPromptError.missingResponseId"),
                               QStringLiteral("breadcrumb streaming")};

        QTest::newRow("deltas then completion")
            << L{d1 + '\n', d2 + '\n', c1 + '\n'} << hello << u"resp_1"_s << QStringList();
        // "data: " makes each event line invalid JSON, so each one yields a parse breadcrumb. The
        // blank lines yield none. With no completion read, the call ends with the missing-id
        // error.
        QTest::newRow("server-sent-event framing")
            << L{"data: " + d1 + "\n\n", "data: " + c1 + "\n\n"} << QStringList() << missingResponseIdText
            << QStringList{parsing, parsing} + noId;
        // A completion event with no "response" object.
        const QByteArray noResponse = R"({"type":"response.completed","sequence_number":3})";
        // The second completion in the same read is ignored.
        QTest::newRow("the first completion ends the call")
            << L{c1 + '\n' + completedLine(u"resp_2"_s) + '\n'} << QStringList() << u"resp_1"_s
            << QStringList();
        // A completion without a response does not end the call, and the lines after it are still
        // read.
        QTest::newRow("completion without response ends nothing")
            << L{noResponse + '\n', d1 + '\n', c1 + '\n'} << QStringList{QStringLiteral("Hel")} << u"resp_1"_s
            << QStringList();
        QTest::newRow("completion without response names no reply")
            << L{d1 + '\n', noResponse + '\n'} << QStringList{QStringLiteral("Hel")} << missingResponseIdText
            << noId;
        // The id is read from "response" even when "output" holds a reasoning item first. The
        // message text in "output" is not delivered again as a chunk.
        QTest::newRow("reasoning item before the message in the completion")
            << L{d1 + '\n', d2 + '\n',
                 R"({"type":"response.completed","sequence_number":5,"response":{"id":"resp_r","output":[)"
                 R"({"id":"rs_1","type":"reasoning","summary":[]},)"
                 R"({"id":"msg_1","type":"message","status":"completed",)"
                 R"("content":[{"type":"output_text","text":"Hello","annotations":[]}]}]}})"
                 "\n"}
            << hello << u"resp_r"_s << QStringList();
        // The byte 0x80 is not valid UTF-8 and becomes U+FFFD, while the rest of the delta is
        // delivered.
        QTest::newRow("a bad byte keeps its delta")
            << L{"{\"type\":\"response.output_text.delta\",\"sequence_number\":1,\"delta\":\"Caf\x80!\"}\n",
                 c1 + '\n'}
            << QStringList{QStringLiteral("Caf\uFFFD!")} << u"resp_1"_s << QStringList();
        // A delta without a sequence number gives a parse breadcrumb and no chunk, but no capture,
        // and the stream goes on.
        QTest::newRow("delta without sequence number is skipped")
            << L{R"({"type":"response.output_text.delta","delta":"lost"})"
                 "\n",
                 d2 + '\n', c1 + '\n'}
            << QStringList{QStringLiteral("lo")} << u"resp_1"_s << QStringList{parsing};
        QTest::newRow("delta without text delivers nothing")
            << L{R"({"type":"response.output_text.delta","sequence_number":2})"
                 "\n",
                 c1 + '\n'}
            << QStringList() << u"resp_1"_s << QStringList();
        QTest::newRow("deltas without completion")
            << L{d1 + '\n', d2 + '\n'} << hello << missingResponseIdText << noId;
        // After the completion, the delta that follows is never delivered.
        QTest::newRow("events after the completion are not read")
            << L{c1 + '\n', d1 + '\n',
                 R"({"type":"response.output_text.done","sequence_number":7,"text":"x"})"
                 "\n"}
            << QStringList() << u"resp_1"_s << QStringList();
        QTest::newRow("CR terminators")
            << L{d1 + '\r' + d2 + '\r' + c1 + '\r'} << hello << u"resp_1"_s << QStringList();
        QTest::newRow("CRLF terminators")
            << L{d1 + "\r\n" + d2 + "\r\n" + c1 + "\r\n"} << hello << u"resp_1"_s << QStringList();
        // A CR that ends one read and an LF that starts the next must give the same chunks as the
        // unsplit stream.
        QTest::newRow("CRLF split between reads")
            << L{d1 + '\r', '\n' + d2 + '\r', '\n' + c1} << hello << u"resp_1"_s << QStringList();
        // Partial lines are buffered until their terminator, including a completion line split
        // after 5 bytes.
        QTest::newRow("line split inside")
            << L{d1.left(10), d1.mid(10) + '\n' + c1.left(5), c1.mid(5) + '\n'}
            << QStringList{QStringLiteral("Hel")} << u"resp_1"_s << QStringList();
        const QByteArray utf8 = deltaLine(QStringLiteral("Caf\u00e9 \u20ac\U0001F600"));
        // e is the index of é's first byte and euro the index of €'s first byte. If e = 60 and
        // euro = 63, the pieces are bytes 0–60, 61–64 and 65 onward. This splits é after one of
        // its two bytes and € after two of its three, so decoding must wait for whole lines.
        const qsizetype e = utf8.indexOf("\xc3\xa9"), euro = utf8.indexOf("\xe2\x82\xac");
        QTest::newRow("UTF-8 characters split between reads")
            << L{utf8.left(e + 1), utf8.mid(e + 1, euro + 2 - e - 1), utf8.mid(euro + 2) + '\n', c1 + '\n'}
            << QStringList{QStringLiteral("Caf\u00e9 \u20ac\U0001F600")} << u"resp_1"_s << QStringList();
        // The final line is processed when the stream ends, even without a terminator.
        QTest::newRow("last line without terminator")
            << L{d1 + '\n' + c1} << QStringList{QStringLiteral("Hel")} << u"resp_1"_s << QStringList();
        // With no pieces, the body is empty and the call fails with no chunks.
        QTest::newRow("empty body") << L{} << QStringList() << missingResponseIdText << noId;
    }

    void streams() {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QStringList, chunks);
        QFETCH(QString, outcome);
        QFETCH(QStringList, reports);

        Server::Response response;
        for (const QByteArray& piece : pieces)
            response.body.append({piece, 25});
        m_server->enqueue(response);
        CapturedStdout out;
        send();
        QVERIFY(waitForOutcome());
        QList<QByteArray> diagnostics = out.lines();
        // QtTest's own lines for debug messages start with "QDEBUG" and are not client
        // diagnostics.
        diagnostics.removeIf([](const QByteArray& line) { return line.startsWith("QDEBUG"); });
        QCOMPARE(m_seen.chunks, chunks);
        QCOMPARE(m_seen.outcome, outcome);
        QCOMPARE(m_reports, reports);
        // Each parse breadcrumb matches exactly one printed diagnostic line.
        QCOMPARE(diagnostics.size(), reports.count(QStringLiteral("breadcrumb parsing")));
        for (const QByteArray& line : diagnostics)
            QVERIFY2(line.startsWith("Failed to parse JSON for line: ") && line.contains(", error: "), line);
    }

    void diagnosticLineNamesTheLineAndTheError() {
        Server::Response response = Server::Response::lines({"data: [DONE]", completedLine(u"r"_s)});
        m_server->enqueue(response);
        CapturedStdout out;
        send();
        QVERIFY(waitForOutcome());
        // Unlike streams(), nothing is filtered here, so exactly one line means nothing else was
        // printed.
        const QList<QByteArray> lines = out.lines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.at(0).startsWith("Failed to parse JSON for line: data: [DONE], error: not valid JSON"),
                 lines.at(0));
    }

    void cancellingWhileReadingEndsSilently_data() {
        QTest::addColumn<int>("delayMs"); // between the lines
        QTest::newRow("next line in the same read") << 0;
        QTest::newRow("next line arrives later") << 100;
    }

    // The call is cancelled from inside the first chunk callback. With no delay, the next lines
    // arrive in the same read and must still be dropped. The wait covers all remaining lines, so
    // no chunk, outcome or report may follow the cancel.
    void cancellingWhileReadingEndsSilently() {
        QFETCH(int, delayMs);
        m_server->enqueue(Server::Response::lines(
            {deltaLine(u"one"_s), deltaLine(u"two"_s), completedLine(u"r"_s)}, delayMs));
        send(QStringLiteral("q"), std::nullopt, std::nullopt, [this](const QString&) { m_call->cancel(); });
        QVERIFY(QTest::qWaitFor([this] { return !m_seen.chunks.isEmpty(); }));
        QTest::qWait(300 + 3 * delayMs);
        QCOMPARE(m_seen.chunks, QStringList{QStringLiteral("one")});
        QCOMPARE(m_seen.outcomes, 0);
        QVERIFY(m_reports.isEmpty());
    }

    void cancellingBeforeItStartsSendsNothing() {
        // Cancelling right after sendPrompt returns stops the call before any request reaches the
        // server.
        send()->cancel();
        QTest::qWait(200);
        QCOMPARE(m_server->requests().size(), 0);
        QCOMPARE(m_seen.outcomes, 0);
        QVERIFY(m_reports.isEmpty());
    }

    void anOverlongLineFailsTheCall() {
        Server::Response response = Server::Response::lines({deltaLine(u"kept"_s)});
        // Seventeen mebibytes of 'x' with no line break form one line longer than the limit of 16
        // × 1024 × 1024 = 16777216 bytes. The delta line before it is still delivered.
        const QByteArray mebibyte(1024 * 1024, 'x');
        for (int i = 0; i < 17; ++i)
            response.body.append({mebibyte, 0});
        response.body.append({"\n" + completedLine(u"r"_s) + "\n", 0});
        m_server->enqueue(response);
        send();
        // The longer wait allows for moving over 17 MiB.
        QVERIFY(waitForOutcome(15000));
        QCOMPARE(m_seen.chunks, QStringList{QStringLiteral("kept")});
        QCOMPARE(m_seen.outcome,
                 QStringLiteral(
                     "Streaming failed: Failed to read from stream: a line is longer than 16777216 bytes"));
        QCOMPARE(m_reports, (QStringList{QStringLiteral("capture ScreenshotPromptError.streamingFailed"),
                                         QStringLiteral("breadcrumb streaming")}));
    }
};

// Runs the tests with a QCoreApplication event loop and no GUI.
QTEST_GUILESS_MAIN(ChatGptClientTest)
#include "ChatGptClientTest.moc"
