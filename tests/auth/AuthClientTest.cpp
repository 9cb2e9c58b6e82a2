/*
 * Tests AuthClient against a ScriptedHttpServer on localhost: each case enqueues scripted answers,
 * drives exchangeCode, refreshAccessToken or handleAuthCallback, and then checks the requests the
 * server recorded, the tokens in the keychain, the stored user id and the authStatusChanged posts.
 * init gives each case a new server and client and signs out first; cleanup signs out again,
 * deletes the server and restores the shared NetworkAccess timeout and proxy. Keychain writes run
 * on the keyring's queue, so checks wait through waitForKeyringQueue or waitForReplies, which also
 * counts finished replies of the shared network manager.
 */
#include "auth/AuthClient.h"
#include "auth/TokenStore.h"
#include "core/AnalyticsClient.h"
#include "core/AppNotifications.h"
#include "core/NetworkAccess.h"
#include "support/KeyringQueueWait.h"
#include "support/ScriptedHttpServer.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace wexo;
using namespace Qt::StringLiterals;
using Server = wexo::test::ScriptedHttpServer;
using wexo::test::waitForKeyringQueue;

namespace {

// Builds a three-segment token whose first and last segments are fixed text and whose middle is
// the claims as compact JSON in unpadded URL-safe Base64, the segment tokenClaims reads.
QString tokenWith(const QJsonObject& claims) {
    return u"eyJhbGciOiJIUzI1NiJ9."_s +
           QString::fromLatin1(
               QJsonDocument(claims)
                   .toJson(QJsonDocument::Compact)
                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           u".c2ln"_s;
}

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Code of the valid callback sent after each tested URL in callbackUrls.
const QString sentinel = u"sentinel"_s;

} // namespace

class AuthClientTest : public QObject {
    Q_OBJECT

    Server* m_server = nullptr;
    std::unique_ptr<AuthClient> m_client;
    std::unique_ptr<QSignalSpy> m_posts;
    std::unique_ptr<QSignalSpy> m_replies; // every reply of the shared client that finished

    // Codes of the exchange requests the portal received.
    QStringList exchangedCodes() const {
        QStringList codes;
        for (const Server::Request& r : m_server->requests())
            codes.append(QJsonDocument::fromJson(r.body).object().value(u"code").toString());
        return codes;
    }

    // Stores tokens and a user id starting with old, so checks can tell whether a call kept,
    // replaced or removed them.
    void storeSignedIn() {
        saveKeychainValue(u"old-access"_s, AuthClient::accessTokenKey);
        saveKeychainValue(u"old-refresh"_s, AuthClient::refreshTokenKey);
        m_client->setUserId(u"old-user"_s);
    }

    // Waits until n replies of the shared client finished and their queued posts were delivered.
    bool waitForReplies(int n, int timeoutMs = 5000) {
        if (!QTest::qWaitFor([&] { return m_replies->size() >= n; }, timeoutMs))
            return false;
        // The keyring writes that followed the replies run on the keyring's own thread.
        if (!waitForKeyringQueue())
            return false;
        // A short pause after the keyring queue has drained lets queued notifications arrive
        // before the caller checks them.
        QTest::qWait(50);
        return true;
    }

private slots:
    void initTestCase() {
        QVERIFY2(isKeychainAvailable(), "needs a Secret Service (run inside scripts/session)");
    }

    void init() {
        m_server = new Server(this);
        QVERIFY(m_server->listen());
        m_client = std::make_unique<AuthClient>(m_server->url());
        // Clears tokens a previous run may have left, before the spies start counting.
        m_client->signOut();
        QVERIFY(waitForKeyringQueue());
        m_posts =
            std::make_unique<QSignalSpy>(&AppNotifications::shared(), &AppNotifications::authStatusChanged);
        m_replies = std::make_unique<QSignalSpy>(&NetworkAccess::shared(), &QNetworkAccessManager::finished);
    }

    void cleanup() {
        m_client->signOut();
        QVERIFY(waitForKeyringQueue());
        delete m_server;
        // refreshOutcomes shortens the timeout and portalRedirectsAreFailures sets a proxy on the
        // shared manager; both are reset for the next case.
        NetworkAccess::setTransferTimeout(NetworkAccess::defaultTransferTimeout);
        NetworkAccess::shared().setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
    }

    // Accepted callbacks have scheme wexo and host auth in lower case, at most a / as path, and a
    // code query item with a value, possibly empty; the first code wins, escapes decode as UTF-8
    // and + stays a plus. Other URLs start no exchange.
    void callbackUrls_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("code"); // null: no exchange starts

        QTest::newRow("plain") << u"wexo://auth?code=abc"_s << u"abc"_s;
        QTest::newRow("after another item") << u"wexo://auth?state=x&code=abc"_s << u"abc"_s;
        QTest::newRow("percent-decoded") << u"wexo://auth?code=a%20b"_s << u"a b"_s;
        QTest::newRow("UTF-8, plus kept") << u"wexo://auth?code=%E2%82%AC+1"_s << u"\u20ac+1"_s;
        QTest::newRow("first code wins") << u"wexo://auth?code=first&code=second"_s << u"first"_s;
        QTest::newRow("empty value passed on") << u"wexo://auth?code="_s << u""_s;
        QTest::newRow("with a path") << u"wexo://auth/?code=abc"_s << u"abc"_s;
        QTest::newRow("other host") << u"wexo://login?code=abc"_s << QString();
        QTest::newRow("other scheme") << u"other://auth?code=abc"_s << QString();
        QTest::newRow("no query") << u"wexo://auth"_s << QString();
        QTest::newRow("item without value") << u"wexo://auth?code"_s << QString();
        QTest::newRow("first code without value") << u"wexo://auth?code&code=abc"_s << QString();
        QTest::newRow("upper-case scheme") << u"WEXO://auth?code=x"_s << QString();
        QTest::newRow("upper-case host") << u"wexo://AUTH?code=x"_s << QString();
        QTest::newRow("no host") << u"wexo:auth?code=x"_s << QString();
        QTest::newRow("code in the fragment") << u"wexo://auth?x=1#code=2"_s << QString();
        QTest::newRow("broken percent-encoding") << u"wexo://auth?code=%zz"_s << QString();
        QTest::newRow("not a URL") << u"code=abc"_s << QString();
    }

    void callbackUrls() {
        QFETCH(QString, url);
        QFETCH(QString, code);
        // One answer for each exchange that may start: the tested URL's and the sentinel's.
        m_server->enqueue(Server::Response::json("{}"));
        m_server->enqueue(Server::Response::json("{}"));
        m_client->handleAuthCallback(url);
        // A valid callback afterwards shows when the portal has heard everything it will hear.
        m_client->handleAuthCallback(u"wexo://auth?code="_s + sentinel);
        // A rejected URL sends nothing, so only the sentinel's reply is awaited.
        QVERIFY(waitForReplies(code.isNull() ? 1 : 2));

        QStringList expected{sentinel};
        if (!code.isNull())
            expected.prepend(code);
        QStringList codes = exchangedCodes();
        // Comparing counts first shows a rejected URL made no request at all; sorting then lets
        // the two exchanges reach the server in either order.
        QCOMPARE(codes.size(), expected.size());
        codes.sort();
        expected.sort();
        QCOMPARE(codes, expected);
    }

    void exchangeRequestAsReceived() {
        m_server->enqueue(Server::Response::json("{}"));
        m_client->exchangeCode(u"c 1"_s);
        QVERIFY(waitForReplies(1));
        const Server::Request& request = m_server->requests().at(0);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/api/auth/exchange"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!request.hasHeader("Authorization"));
        // The code is sent as given, with its space, in a compact JSON body.
        QCOMPARE(request.body, QByteArray(R"({"code":"c 1"})"));
    }

    void exchangeOutcomes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("userId"); // stored afterwards; null: none

        const QString withUser = tokenWith({{u"sub"_s, u"s"_s}, {u"userId"_s, u"user-7"_s}});
        const QString withoutUser = tokenWith({{u"sub"_s, u"s"_s}});
        QTest::newRow("both tokens") << 200
                                     << json({{u"access_token"_s, withUser}, {u"refresh_token"_s, u"r-2"_s}})
                                     << true << u"user-7"_s;
        // The status is not checked: a body with both tokens succeeds even under 400.
        QTest::newRow("both tokens under status 400")
            << 400 << json({{u"access_token"_s, withUser}, {u"refresh_token"_s, u"r-2"_s}}) << true
            << u"user-7"_s;
        // A successful exchange whose token lacks a userId claim removes the user id stored
        // before.
        QTest::newRow("no userId claim removes the stored one")
            << 200 << json({{u"access_token"_s, withoutUser}, {u"refresh_token"_s, u"r-2"_s}}) << true
            << QString();
        // Failures keep the old tokens and the old user id.
        QTest::newRow("refresh token missing")
            << 200 << json({{u"access_token"_s, withUser}}) << false << u"old-user"_s;
        QTest::newRow("access token not text")
            << 200 << json({{u"access_token"_s, 5}, {u"refresh_token"_s, u"r-2"_s}}) << false
            << u"old-user"_s;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << false << u"old-user"_s;
        QTest::newRow("JSON array") << 200 << QByteArray("[]") << false << u"old-user"_s;
        QTest::newRow("empty body") << 500 << QByteArray() << false << u"old-user"_s;
    }

    void exchangeOutcomes() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, succeeds);
        QFETCH(QString, userId);
        storeSignedIn();
        m_server->enqueue(Server::Response::json(body, status));
        m_client->exchangeCode(u"abc"_s);
        QVERIFY(waitForReplies(1));

        // For bodies that are not a JSON object this is empty; it is only read when the exchange
        // succeeds.
        const QJsonObject answer = QJsonDocument::fromJson(body).object();
        QCOMPARE(readKeychainValue(AuthClient::accessTokenKey),
                 succeeds ? answer.value(u"access_token").toString() : u"old-access"_s);
        QCOMPARE(readKeychainValue(AuthClient::refreshTokenKey), succeeds ? u"r-2"_s : u"old-refresh"_s);
        QCOMPARE(AuthClient::userId(), userId.isNull() ? std::nullopt : std::optional(userId));
        // Only a successful exchange posts authStatusChanged, once.
        QCOMPARE(m_posts->size(), succeeds ? 1 : 0);
    }

    void exchangeThatCannotConnectChangesNothing() {
        storeSignedIn();
        // A port that was listening and is then closed gives an address where nothing accepts the
        // connection.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        QUrl portal = m_server->url();
        portal.setPort(closed.serverPort());
        closed.close();
        // A temporary client: its exchange still ends as a finished reply of the shared manager
        // after the client is destroyed.
        AuthClient(portal).exchangeCode(u"abc"_s);
        QVERIFY(waitForReplies(1));
        QCOMPARE(readKeychainValue(AuthClient::accessTokenKey), u"old-access"_s);
        QCOMPARE(m_posts->size(), 0);
    }

    void refreshOutcomes_data() {
        QTest::addColumn<QString>("portal"); // "scripted", "cut" (closed mid-body), "refused" or "silent"
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("trackedError"); // "Error Occurred" with this error; null: none

        const QString fresh = tokenWith({{u"userId"_s, u"user-2"_s}});
        // The refresh token in the answer is not stored: the old one stays.
        QTest::newRow("new access token")
            << u"scripted"_s << 200
            << json({{u"access_token"_s, fresh}, {u"refresh_token"_s, u"not taken"_s}}) << true << QString();
        // A 401 fails even though the body carries an access token.
        QTest::newRow("401") << u"scripted"_s << 401 << json({{u"access_token"_s, fresh}}) << false
                             << QString();
        QTest::newRow("no access token")
            << u"scripted"_s << 200 << json({{u"token"_s, fresh}}) << false << QString();
        QTest::newRow("not JSON") << u"scripted"_s << 200 << QByteArray("ok") << false << QString();
        // Only the three connection failures below are tracked as errors; a failed status or an
        // unusable body tracks none.
        QTest::newRow("answer breaks off")
            << u"cut"_s << 200 << json({{u"access_token"_s, fresh}}) << false << u"Connection closed"_s;
        QTest::newRow("connection refused")
            << u"refused"_s << 0 << QByteArray() << false << u"Connection refused"_s;
        QTest::newRow("no answer within the timeout")
            << u"silent"_s << 0 << QByteArray() << false << u"The request timed out."_s;
    }

    void refreshOutcomes() {
        QFETCH(QString, portal);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, succeeds);
        QFETCH(QString, trackedError);

        storeSignedIn();
        QSignalSpy tracked(&AnalyticsClient::shared(), &AnalyticsClient::tracked);
        // Short enough that the silent portal times out quickly.
        NetworkAccess::setTransferTimeout(std::chrono::milliseconds(400));
        QTcpServer other;
        QUrl portalUrl = m_server->url();
        // Both ports come from another listener: refused closes it at once, silent keeps it
        // listening but never answers.
        if (portal == u"refused" || portal == u"silent") {
            QVERIFY(other.listen(QHostAddress::LocalHost, 0));
            portalUrl.setPort(other.serverPort());
            if (portal == u"refused")
                other.close();
        }
        Server::Response response = Server::Response::json(body, status);
        if (portal == u"cut") {
            // The whole length is announced, half the body sent, then the connection closes.
            response.body = {{body.left(body.size() / 2), 0}, {body.mid(body.size() / 2), 0}};
            // The server closes the connection after the first of the two pieces.
            response.closeAfterPieces = 1;
        }
        m_server->enqueue(response);

        QStringList order;
        // Records the post and the callback in order; the post must come first.
        connect(&AppNotifications::shared(), &AppNotifications::authStatusChanged, this,
                [&order] { order.append(u"posted"_s); });
        std::optional<bool> result;
        QObject context;
        AuthClient(portalUrl).refreshAccessToken(&context, [&](bool ok) {
            result = ok;
            order.append(u"done"_s);
        });
        // The callback never runs inside refreshAccessToken itself.
        QVERIFY(!result);
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }));
        // Removes the recording connection so later posts do not append to this case's local list.
        disconnect(&AppNotifications::shared(), nullptr, this, nullptr);

        QCOMPARE(*result, succeeds);
        QCOMPARE(order, (QStringList{u"posted"_s, u"done"_s}));
        if (portal == u"scripted" || portal == u"cut") {
            const Server::Request& request = m_server->requests().at(0);
            QCOMPARE(request.path, QByteArray("/api/auth/refresh"));
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
            QVERIFY(!request.hasHeader("Authorization"));
            QCOMPARE(request.body, QByteArray(R"({"refresh_token":"old-refresh"})"));
        }
        if (succeeds) {
            QCOMPARE(readKeychainValue(AuthClient::accessTokenKey),
                     QJsonDocument::fromJson(body).object().value(u"access_token").toString());
            QCOMPARE(readKeychainValue(AuthClient::refreshTokenKey), u"old-refresh"_s);
            QCOMPARE(AuthClient::userId(), u"user-2"_s);
        } else {
            QVERIFY(!readKeychainValue(AuthClient::accessTokenKey));
            QVERIFY(!readKeychainValue(AuthClient::refreshTokenKey));
            QVERIFY(!AuthClient::userId());
        }

        // Gives analytics events sent after the callback time to arrive.
        QTest::qWait(50);
        QList<QVariantMap> errors;
        // Each tracked emission carries the event name first and its properties as a map second.
        for (const QList<QVariant>& event : tracked)
            if (event.at(0).toString() == u"Error Occurred")
                errors.append(event.at(1).toMap());
        QCOMPARE(errors.size(), trackedError.isNull() ? 0 : 1);
        if (!trackedError.isNull()) {
            QCOMPARE(errors.at(0).value(u"error"_s).toString(), trackedError);
            QCOMPARE(errors.at(0).value(u"context"_s).toString(), u"token_refresh"_s);
        }
    }

    void aRefusedRefreshFailsAsSoonAsTheHeadArrives() {
        storeSignedIn();
        Server::Response response = Server::Response::json(R"({"error":"busy"})", 503);
        response.body = {{R"({"error":"busy"})", 2000}};
        m_server->enqueue(response);
        QElapsedTimer sinceHead;
        connect(m_server, &Server::requestReceived, this, [&sinceHead] { sinceHead.start(); });
        std::optional<bool> result;
        QObject context;
        m_client->refreshAccessToken(&context, [&](bool ok) { result = ok; });
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }));
        // The head goes out right after the request is read; the body would take 2 s.
        QVERIFY2(sinceHead.isValid() && sinceHead.elapsed() < 500,
                 qPrintable(QString::number(sinceHead.elapsed())));
        QCOMPARE(*result, false);
        QVERIFY(!readKeychainValue(AuthClient::accessTokenKey));
        // The failed refresh posts once, as every refresh outcome in refreshOutcomes does.
        QCOMPARE(m_posts->size(), 1);
    }

    // The portal's redirects are not followed: the code or the refresh token never reaches the
    // other address, and a redirect is a failure even when its body looks like an answer.
    void portalRedirectsAreFailures_data() {
        // Four redirect statuses, each direct and through a proxy, for both calls: sixteen rows.
        QTest::addColumn<QString>("call"); // "exchange" or "refresh"
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("throughProxy");
        for (const char* call : {"exchange", "refresh"}) {
            for (const int status : {301, 302, 307, 308}) {
                QTest::addRow("%s %d to another port", call, status)
                    << QString::fromLatin1(call) << status << false;
                QTest::addRow("%s %d to plain http elsewhere, through a proxy", call, status)
                    << QString::fromLatin1(call) << status << true;
            }
        }
    }

    void portalRedirectsAreFailures() {
        QFETCH(QString, call);
        QFETCH(int, status);
        QFETCH(bool, throughProxy);
        storeSignedIn();
        const QByteArray tokens =
            json({{u"access_token"_s, u"from-redirect"_s}, {u"refresh_token"_s, u"r-3"_s}});
        // Through a proxy, the proxy forwards the call to the portal and brings back its
        // redirect; a followed hop would be a second request to the proxy.
        Server elsewhere;
        QVERIFY(elsewhere.listen());
        // Without a proxy the redirect points at the other server on the same host.
        QByteArray location = elsewhere.url(u"/api/auth/"_s + call).toEncoded();
        if (throughProxy) {
            // Through a proxy the target is a .invalid host, a name reserved never to resolve,
            // over plain http, and the other server plays the proxy.
            location = "http://portal.wexo.invalid/api/auth/" + call.toLatin1();
            NetworkAccess::shared().setProxy(
                QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, elsewhere.port()));
        }
        // The redirect body itself holds both tokens, so a client that read it would store
        // from-redirect.
        Server::Response redirect = Server::Response::json(tokens, status);
        redirect.headers.append({"Location", location});
        // Through a proxy the request reaches elsewhere acting as the proxy, so that server
        // answers with the redirect.
        Server& portal = throughProxy ? elsewhere : *m_server;
        portal.enqueue(redirect);
        // Answer for a hop, should one be made.
        elsewhere.enqueue(Server::Response::json(tokens));

        std::optional<bool> refreshed;
        QObject context;
        if (call == u"exchange") {
            m_client->exchangeCode(u"abc"_s);
            QVERIFY(waitForReplies(1));
        } else {
            m_client->refreshAccessToken(&context, [&](bool ok) { refreshed = ok; });
            QVERIFY(QTest::qWaitFor([&] { return refreshed.has_value(); }));
        }
        QTest::qWait(100); // room for a hop that must not happen
        QCOMPARE(portal.requests().size(), 1);
        // Through the proxy elsewhere sees only the forwarded first call; directly it sees
        // nothing.
        QCOMPARE(elsewhere.requests().size(), throughProxy ? 1 : 0);
        if (call == u"exchange") {
            QCOMPARE(readKeychainValue(AuthClient::accessTokenKey), u"old-access"_s);
            QCOMPARE(readKeychainValue(AuthClient::refreshTokenKey), u"old-refresh"_s);
            QCOMPARE(m_posts->size(), 0);
        } else {
            QCOMPARE(refreshed, false);
            QVERIFY(!readKeychainValue(AuthClient::accessTokenKey));
            QCOMPARE(m_posts->size(), 1);
        }
    }

    void refreshWithoutRefreshTokenSignsOut() {
        saveKeychainValue(u"old-access"_s, AuthClient::accessTokenKey);
        m_client->setUserId(u"old-user"_s);
        std::optional<bool> result;
        QObject context;
        m_client->refreshAccessToken(&context, [&](bool ok) { result = ok; });
        QVERIFY(!result); // never before the call returned
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }));
        QCOMPARE(*result, false);
        QVERIFY(!readKeychainValue(AuthClient::accessTokenKey));
        QVERIFY(!AuthClient::userId());
        QCOMPARE(m_posts->size(), 1);
        // Without a refresh token no request is made, yet the client signs out and posts once.
        QCOMPARE(m_server->requests().size(), 0);
    }

    void refreshOutlivesItsContext() {
        storeSignedIn();
        m_server->enqueue(Server::Response::json(json({{u"access_token"_s, u"new-access"_s}})));
        bool called = false;
        {
            QObject context;
            // The context is destroyed before the reply arrives.
            m_client->refreshAccessToken(&context, [&](bool) { called = true; });
        }
        // The refresh still stores the new token and posts, but the callback bound to the
        // destroyed context is not called.
        QVERIFY(waitForReplies(1));
        QCOMPARE(readKeychainValue(AuthClient::accessTokenKey), u"new-access"_s);
        QCOMPARE(m_posts->size(), 1);
        QVERIFY(!called);
    }

    void signOutAndUserId() {
        storeSignedIn();
        QCOMPARE(AuthClient::userId(), u"old-user"_s);
        // nullopt removes the stored user id.
        m_client->setUserId(std::nullopt);
        QVERIFY(!AuthClient::userId());
        m_client->setUserId(u"u"_s);
        m_client->signOut();
        QVERIFY(waitForKeyringQueue());
        QVERIFY(!readKeychainValue(AuthClient::accessTokenKey));
        QVERIFY(!readKeychainValue(AuthClient::refreshTokenKey));
        QVERIFY(!AuthClient::userId());
        QTest::qWait(20);
        QCOMPARE(m_posts->size(), 0); // the caller announces a sign-out
    }

    // tokenClaims returns the userId claim from the second dot-separated segment when it is a
    // string; two or three segments and padded or URL-safe Base64 are accepted.
    void tokenClaims_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("userId"); // null: none

        QTest::newRow("three segments") << tokenWith({{u"userId"_s, u"u-1"_s}}) << u"u-1"_s;
        QTest::newRow("two segments") << tokenWith({{u"userId"_s, u"u-1"_s}}).section(u'.', 0, 1) << u"u-1"_s;
        // {"userId":"~~~???"}: its Base64 uses both URL-safe characters.
        QTest::newRow("URL-safe payload") << u"h.eyJ1c2VySWQiOiJ-fn4_Pz8ifQ.s"_s << u"~~~???"_s;
        QTest::newRow("padded payload") << u"h.eyJ1c2VySWQiOiJ-fn4_Pz8ifQ==.s"_s << u"~~~???"_s;
        // A userId that is not a string gives none.
        QTest::newRow("numeric userId") << tokenWith({{u"userId"_s, 7}}) << QString();
        QTest::newRow("no userId") << tokenWith({{u"sub"_s, u"u-1"_s}}) << QString();
        QTest::newRow("one segment") << u"eyJ1c2VySWQiOiJ1In0"_s << QString();
        // The payload must be in the second segment; an empty one gives none even when a later
        // segment is present.
        QTest::newRow("empty second segment") << u"h..eyJ1c2VySWQiOiJ1In0"_s << QString();
        QTest::newRow("not Base64") << u"h.!!!!.s"_s << QString();
        QTest::newRow("not an object") << u"h.WzFd.s"_s << QString();
    }

    void tokenClaims() {
        QFETCH(QString, token);
        QFETCH(QString, userId);
        QCOMPARE(AuthClient::tokenClaims(token), userId.isNull() ? std::nullopt : std::optional(userId));
    }
};

// Runs without a GUI application, since nothing here shows a window.
QTEST_GUILESS_MAIN(AuthClientTest)
#include "AuthClientTest.moc"
