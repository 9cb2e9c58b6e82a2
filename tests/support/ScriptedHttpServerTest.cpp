/*
 * Drives ScriptedHttpServer with QNetworkAccessManager as a real client on the same event loop. It
 * checks that responses pair with requests in order and fall back to 404, and that method, path,
 * body and headers are recorded in the order they were sent. It also checks that delayed body
 * pieces reach the client as separate reads, that a cut response ends in an error after its
 * partial body, and that a stalled one hangs until the client gives up. Each slot builds its own
 * server and manager, and waits with qWaitFor so the server's slots run while the client waits.
 */
#include "support/ScriptedHttpServer.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using wexo::test::ScriptedHttpServer;

class ScriptedHttpServerTest : public QObject {
    Q_OBJECT

private slots:
    void recordsRequestsAndAnswersInOrder() {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(ScriptedHttpServer::Response::json(R"({"a":1})"));
        ScriptedHttpServer::Response teapot;
        teapot.status = 418;
        teapot.reason = "I'm a teapot";
        teapot.headers = {{"X-One", "1"}};
        teapot.body = {{"short", 0}};
        // Two responses are queued for three requests, so the third must find the script empty.
        server.enqueue(teapot);

        QNetworkAccessManager nam;
        QNetworkRequest request(server.url(QStringLiteral("/path?q=1")));
        request.setRawHeader("B-Header", "b");
        request.setRawHeader("A-Header", "a");
        // The body goes out with a Content-Length, so the server waits until all of it has arrived
        // before recording the request.
        QNetworkReply* first = nam.post(request, QByteArray("{\"x\":true}"));
        // Each reply finishes before the next request is sent, so the script's order pairs with
        // the requests' order; concurrent requests would be answered in the order their bodies
        // completed.
        QVERIFY(QTest::qWaitFor([&] { return first->isFinished(); }));
        QCOMPARE(first->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(first->readAll(), QByteArray(R"({"a":1})"));

        QNetworkReply* second = nam.get(QNetworkRequest(server.url(QStringLiteral("/two"))));
        QVERIFY(QTest::qWaitFor([&] { return second->isFinished(); }));
        QCOMPARE(second->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 418);
        QCOMPARE(second->rawHeader("X-One"), QByteArray("1"));
        QCOMPARE(second->readAll(), QByteArray("short"));

        QNetworkReply* third = nam.get(QNetworkRequest(server.url(QStringLiteral("/three"))));
        QVERIFY(QTest::qWaitFor([&] { return third->isFinished(); }));
        // The script is used up, so the server's fallback answers.
        QCOMPARE(third->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);

        QCOMPARE(server.requests().size(), 3);
        const auto& r = server.requests()[0];
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QByteArray("/path?q=1"));
        QCOMPARE(r.body, QByteArray("{\"x\":true}"));
        QCOMPARE(r.header("b-header"), QByteArray("b"));
        // indexOf needs the exact pair, with the name spelled as it was set, unlike header()
        // above.
        const qsizetype b = r.headers.indexOf({"B-Header", "b"});
        const qsizetype a = r.headers.indexOf({"A-Header", "a"});
        // B-Header was set first and must be recorded first: the order of the headers as sent is
        // kept.
        QVERIFY(b >= 0 && a > b);
        QVERIFY(!r.hasHeader("X-Missing"));
        QCOMPARE(server.requests()[1].method, QByteArray("GET"));
    }

    void deliversPiecesWithTheirDelays() {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // Two lines, each sent 300 ms after the one before.
        server.enqueue(ScriptedHttpServer::Response::lines({"one", "two"}, 300));

        QNetworkAccessManager nam;
        QNetworkReply* reply = nam.get(QNetworkRequest(server.url()));
        QElapsedTimer clock;
        clock.start();
        QList<QPair<qint64, QByteArray>> arrivals;
        // Connected before the loop ever runs, so no data can arrive unobserved before qWaitFor
        // spins it.
        connect(reply, &QNetworkReply::readyRead, this, [&] {
            arrivals.append({clock.elapsed(), reply->readAll()});
        });
        QVERIFY(QTest::qWaitFor([&] { return reply->isFinished(); }, 5000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        // Two separate arrivals show the delay kept the pieces from being merged into one read.
        QCOMPARE(arrivals.size(), 2);
        QCOMPARE(arrivals[0].second, QByteArray("one\n"));
        QCOMPARE(arrivals[1].second, QByteArray("two\n"));
        // Asks for 200 ms rather than the scripted 300 to allow for timer and delivery jitter.
        QVERIFY(arrivals[1].first - arrivals[0].first >= 200);
    }

    void closesEarlyAndStalls() {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        ScriptedHttpServer::Response cut = ScriptedHttpServer::Response::lines({"one", "two", "three"});
        // The head announces all 14 bytes ("one\n" 4, "two\n" 4, "three\n" 6), but only the first
        // piece is sent. The early close is therefore an error, yet the 4 received bytes stay
        // readable.
        cut.closeAfterPieces = 1;
        server.enqueue(cut);
        ScriptedHttpServer::Response stall = ScriptedHttpServer::Response::lines({"one"});
        // No Content-Length is announced and the connection never closes, so the reply cannot
        // finish on its own.
        stall.stall = true;
        server.enqueue(stall);

        QNetworkAccessManager nam;
        QNetworkReply* first = nam.get(QNetworkRequest(server.url()));
        QVERIFY(QTest::qWaitFor([&] { return first->isFinished(); }));
        QVERIFY(first->error() != QNetworkReply::NoError);
        QCOMPARE(first->readAll(), QByteArray("one\n"));

        QNetworkRequest request(server.url());
        // The 500 ms transfer timeout is the only thing that ends the stalled reply within the
        // 3000 ms wait below.
        request.setTransferTimeout(500);
        QNetworkReply* second = nam.get(request);
        QByteArray received;
        connect(second, &QNetworkReply::readyRead, this, [&] { received += second->readAll(); });
        QVERIFY(QTest::qWaitFor([&] { return received == "one\n"; }));
        // The piece arrived, yet the reply stays open.
        QVERIFY(!second->isFinished());
        QVERIFY(QTest::qWaitFor([&] { return second->isFinished(); }, 3000));
        // The transfer timeout aborts the reply, and Qt reports that as OperationCanceledError.
        QCOMPARE(second->error(), QNetworkReply::OperationCanceledError);
    }
};

// A QCoreApplication is enough, since networking needs no GUI.
QTEST_GUILESS_MAIN(ScriptedHttpServerTest)
#include "ScriptedHttpServerTest.moc"
