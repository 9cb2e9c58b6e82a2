#include "core/NetworkAccess.h"
#include "support/ScriptedHttpServer.h"

#include <QNetworkReply>
#include <QTest>

using namespace wexo;
using wexo::test::ScriptedHttpServer;

class NetworkAccessTest : public QObject {
    Q_OBJECT

private slots:
    void sharedManagerHasTheSixtySecondTimeout() {
        QCOMPARE(NetworkAccess::shared().transferTimeout(), 60000);
        QCOMPARE(&NetworkAccess::shared(), &NetworkAccess::shared());
    }

    void loopbackHttpGoesThrough() {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(ScriptedHttpServer::Response::json("{}"));
        QNetworkReply* reply =
            NetworkAccess::shared().get(QNetworkRequest(server.url(QStringLiteral("/ok"))));
        QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(server.requests().size(), 1);
        reply->deleteLater();
    }

    void plainHttpElsewhereIsRefusedBeforeConnecting_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("named host") << QStringLiteral("http://wexo.invalid/api/auth/refresh");
        QTest::newRow("loopback look-alike") << QStringLiteral("http://127.0.0.1.wexo.invalid/");
        QTest::newRow("no scheme") << QStringLiteral("//wexo.invalid/");
    }

    void plainHttpElsewhereIsRefusedBeforeConnecting() {
        QFETCH(QString, url);
        QNetworkReply* reply = NetworkAccess::shared().post(QNetworkRequest(QUrl(url)), QByteArray("secret"));
        QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 2000));
        QCOMPARE(reply->error(), QNetworkReply::ProtocolUnknownError);
        reply->deleteLater();
    }
};

QTEST_GUILESS_MAIN(NetworkAccessTest)
#include "NetworkAccessTest.moc"
