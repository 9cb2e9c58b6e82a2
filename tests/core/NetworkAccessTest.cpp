/*
 * Tests the application's shared network manager against local scripted servers. It checks the
 * 60-second transfer timeout and the single shared instance, and that loopback http goes through.
 * It also checks that the manager refuses, before connecting, plain http to other hosts, any
 * redirect (even one the request asks to follow), and header values with control characters. Each
 * refusal shows up as ProtocolUnknownError on a reply that still finishes.
 */
#include "core/NetworkAccess.h"
#include "support/ScriptedHttpServer.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTest>

using namespace wexo;
using wexo::test::ScriptedHttpServer;

namespace {

// Waits for the reply to end and takes it over.
std::unique_ptr<QNetworkReply> finished(QNetworkReply* reply) {
    // Ownership is taken first, so the reply is deleted even when the wait times out and nullptr
    // is returned.
    std::unique_ptr<QNetworkReply> owned(reply);
    // qWaitFor runs the event loop while polling, for up to 5 seconds.
    if (!QTest::qWaitFor([&] { return owned->isFinished(); }, 5000))
        return nullptr;
    return owned;
}

} // namespace

class NetworkAccessTest : public QObject {
    Q_OBJECT

private slots:
    void sharedManagerHasTheSixtySecondTimeout() {
        // 60000 ms is the 60-second transfer timeout.
        QCOMPARE(NetworkAccess::shared().transferTimeout(), 60000);
        QCOMPARE(&NetworkAccess::shared(), &NetworkAccess::shared());
    }

    void loopbackHttpGoesThrough() {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(ScriptedHttpServer::Response::json("{}"));
        QNetworkReply* reply =
            NetworkAccess::shared().get(QNetworkRequest(server.url(QStringLiteral("/ok"))));
        // Waits with the default qWaitFor timeout; the reply is not owned here, so it is released
        // with deleteLater.
        QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(server.requests().size(), 1);
        reply->deleteLater();
    }

    void plainHttpElsewhereIsRefusedBeforeConnecting_data() {
        QTest::addColumn<QString>("url");
        // .invalid names never resolve, so ProtocolUnknownError rather than a lookup error shows
        // the request was refused before any connection.
        QTest::newRow("named host") << QStringLiteral("http://wexo.invalid/api/auth/refresh");
        QTest::newRow("loopback look-alike") << QStringLiteral("http://127.0.0.1.wexo.invalid/");
        // A scheme-relative URL has no scheme and is refused too.
        QTest::newRow("no scheme") << QStringLiteral("//wexo.invalid/");
    }

    void plainHttpElsewhereIsRefusedBeforeConnecting() {
        QFETCH(QString, url);
        QNetworkReply* reply = NetworkAccess::shared().post(QNetworkRequest(QUrl(url)), QByteArray("secret"));
        QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 2000));
        // A refusal must still finish the reply, within 2 seconds, and carry this specific error.
        QCOMPARE(reply->error(), QNetworkReply::ProtocolUnknownError);
        reply->deleteLater();
    }

    // Even a request that asks for redirects to be followed ends at the redirect: nothing is sent
    // to the other address, neither to another loopback port nor in the clear through a proxy.
    void redirectsAreNeverFollowed_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("throughProxy");
        // Four statuses times two routes give eight rows, for example "307 to another port".
        for (const int status : {301, 302, 307, 308}) {
            QTest::addRow("%d to another port", status) << status << false;
            QTest::addRow("%d to plain http elsewhere, through a proxy", status) << status << true;
        }
    }

    void redirectsAreNeverFollowed() {
        QFETCH(int, status);
        QFETCH(bool, throughProxy);
        // Through a proxy, the proxy forwards the request and brings back the redirect; a
        // followed hop would be a second request to the proxy.
        ScriptedHttpServer server;
        ScriptedHttpServer elsewhere;
        QVERIFY(server.listen());
        QVERIFY(elsewhere.listen());
        // In the direct case, Location points at the second server's port; in the proxy case, it
        // points at a remote plain-http name.
        const QByteArray target = throughProxy ? QByteArray("http://relay.wexo.invalid/steal")
                                               : elsewhere.url(QStringLiteral("/steal")).toEncoded();
        ScriptedHttpServer::Response redirect = ScriptedHttpServer::Response::json("{}", status);
        redirect.headers.append({"Location", target});
        // Through the proxy, elsewhere acts as the proxy and returns the redirect. It also queues
        // the answer a followed hop would receive.
        ScriptedHttpServer& first = throughProxy ? elsewhere : server;
        first.enqueue(redirect);
        elsewhere.enqueue(ScriptedHttpServer::Response::json(R"({"answer":"from elsewhere"})"));
        if (throughProxy)
            NetworkAccess::shared().setProxy(
                QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), elsewhere.port()));

        QNetworkRequest request(server.url(QStringLiteral("/api")));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setRawHeader("Authorization", "Bearer secret");
        const auto reply = finished(NetworkAccess::shared().post(request, QByteArray("question")));
        // The proxy is reset before the checks, so a failing QVERIFY cannot leave it set for later
        // tests.
        NetworkAccess::shared().setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        QVERIFY(reply);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        // The reply URL still being the original shows that no hop was taken.
        QCOMPARE(reply->url(), server.url(QStringLiteral("/api")));
        QTest::qWait(100); // room for a hop that must not happen
        QCOMPARE(first.requests().size(), 1);
        // Through a proxy, the single request elsewhere saw is the forwarded original, not a
        // second hop.
        QCOMPARE(elsewhere.requests().size(), throughProxy ? 1 : 0);
    }

    void headerValuesWithControlCharactersAreRefused_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("sent");
        // Bytes of 0x80 and above pass, so UTF-8 is allowed; CR, LF, NUL, tab and DEL are refused.
        QTest::newRow("plain text and UTF-8") << QByteArray("user-7 \xc3\xa4") << true;
        QTest::newRow("CR LF and a second header") << QByteArray("u1\r\nX-Injected: yes") << false;
        QTest::newRow("LF alone") << QByteArray("u1\nX-Injected: yes") << false;
        QTest::newRow("CR alone") << QByteArray("u1\rX") << false;
        // The explicit length 4 keeps the embedded NUL in the array.
        QTest::newRow("NUL") << QByteArray("u1\0x", 4) << false;
        QTest::newRow("tab") << QByteArray("u1\tx") << false;
        QTest::newRow("DEL") << QByteArray("u1\x7f") << false;
    }

    void headerValuesWithControlCharactersAreRefused() {
        QFETCH(QByteArray, value);
        QFETCH(bool, sent);
        // The static check and the real send must agree: a refused value never reaches the server.
        QCOMPARE(NetworkAccess::isSafeHeaderValue(value), sent);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(ScriptedHttpServer::Response::json("{}"));
        QNetworkRequest request(server.url(QStringLiteral("/")));
        request.setRawHeader("X-Wexo-UserId", value);
        const auto reply = finished(NetworkAccess::shared().post(request, QByteArray("{}")));
        QVERIFY(reply);
        QCOMPARE(reply->error(), sent ? QNetworkReply::NoError : QNetworkReply::ProtocolUnknownError);
        QCOMPARE(server.requests().size(), sent ? 1 : 0);
        if (sent) {
            QCOMPARE(server.requests().at(0).header("X-Wexo-UserId"), value);
            // Nothing was split out of the value into a header of its own.
            QVERIFY(!server.requests().at(0).hasHeader("X-Injected"));
        }
    }
};

QTEST_GUILESS_MAIN(NetworkAccessTest)
#include "NetworkAccessTest.moc"
