/*
 * Drives the relay's HTTP layer over raw TCP sockets so it can send requests no ordinary client
 * would form. Each test starts a RelayHarness; exchange() writes bytes and collects the answer
 * until the server closes, and withHost fills in the Host and port the server expects. The tests
 * check status lines for malformed or refused requests, the 100 Continue interim answer, refusal
 * of other local accounts, the shared budget for buffered bodies, the cap on open connections, and
 * chunked streams with and without a cut.
 */
#include "RelayHarness.h"

#include "HttpRequestReader.h"
#include "HttpServer.h"

#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

using wexo::test::RelayHarness;

namespace {

// Sends raw bytes and returns everything the server answers until it closes the connection.
QByteArray exchange(quint16 port, const QByteArray& request) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A failed connect returns a marker text instead of failing, so the caller's assertion message
    // shows it.
    if (!socket.waitForConnected(5000))
        return "not connected";
    socket.write(request);
    QByteArray answer;
    // readyRead is emitted only while the event loop runs, during waitUntil, so connecting after
    // write loses no bytes; the final readAll picks up whatever is left, and the wait's own result
    // is not checked.
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    RelayHarness::waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
    return answer + socket.readAll();
}

QByteArray withHost(QByteArray text, quint16 port) {
    return text.replace("HOST", "127.0.0.1:" + QByteArray::number(port))
        .replace("PORT", QByteArray::number(port));
}

} // namespace

class HttpLevelTest : public QObject {
    Q_OBJECT

private slots:
    void malformedAndUnservedRequests_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::newRow("unknown path")
            << QByteArray("GET /nope HTTP/1.1\r\nHost: HOST\r\n\r\n") << QByteArray("404");
        // The host name is matched without regard to case, so this gets past the Host check to the
        // 404.
        QTest::newRow("localhost by name")
            << QByteArray("GET /nope HTTP/1.1\r\nHost: LocalHost:PORT\r\n\r\n") << QByteArray("404");
        QTest::newRow("wrong method")
            << QByteArray("PUT /api/auth/exchange HTTP/1.1\r\nHost: HOST\r\n\r\n") << QByteArray("405");
        QTest::newRow("garbage") << QByteArray("GARBAGE\r\n\r\n") << QByteArray("400");
        // The request line must be split by single spaces; an extra one makes it malformed.
        QTest::newRow("double space")
            << QByteArray("GET  /nope HTTP/1.1\r\nHost: HOST\r\n\r\n") << QByteArray("400");
        QTest::newRow("absolute target")
            << QByteArray("GET http://x/ HTTP/1.1\r\nHost: HOST\r\n\r\n") << QByteArray("400");
        QTest::newRow("http 2") << QByteArray("GET / HTTP/2.0\r\nHost: HOST\r\n\r\n") << QByteArray("505");
        QTest::newRow("no host") << QByteArray("GET /nope HTTP/1.1\r\n\r\n") << QByteArray("400");
        QTest::newRow("two hosts") << QByteArray("GET /nope HTTP/1.1\r\nHost: HOST\r\nHost: HOST\r\n\r\n")
                                   << QByteArray("400");
        // A Host naming a different host with the right port gets 421, as does the right address
        // with another port below.
        QTest::newRow("rebound name") << QByteArray("GET /login?callbackUrl=wexo://auth HTTP/1.1\r\n"
                                                    "Host: attacker.example:PORT\r\n\r\n")
                                      << QByteArray("421");
        QTest::newRow("other port") << QByteArray("GET /nope HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n")
                                    << QByteArray("421");
        // A chunked request body is not supported at all, hence 501 rather than 400.
        QTest::newRow("chunked body")
            << QByteArray("POST / HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "0\r\n\r\n")
            << QByteArray("501");
        QTest::newRow("length not a number")
            << QByteArray("POST / HTTP/1.1\r\nHost: HOST\r\nContent-Length: abc\r\n\r\n")
            << QByteArray("400");
        QTest::newRow("negative length")
            << QByteArray("POST / HTTP/1.1\r\nHost: HOST\r\nContent-Length: -1\r\n\r\n") << QByteArray("400");
        QTest::newRow("two lengths") << QByteArray("POST / HTTP/1.1\r\nHost: HOST\r\nContent-Length: 2\r\n"
                                                   "Content-Length: 3\r\n\r\n{}")
                                     << QByteArray("400");
        QTest::newRow("no colon") << QByteArray("GET /nope HTTP/1.1\r\nHost: HOST\r\nOops\r\n\r\n")
                                  << QByteArray("400");
        QTest::newRow("space in name")
            << QByteArray("GET /nope HTTP/1.1\r\nHost: HOST\r\nBad Name: x\r\n\r\n") << QByteArray("400");
        QTest::newRow("folded line") << QByteArray(
                                            "GET /nope HTTP/1.1\r\nHost: HOST\r\nX-A: 1\r\n folded\r\n\r\n")
                                     << QByteArray("400");
        QTest::newRow("bare line feed")
            << QByteArray("GET /nope HTTP/1.1\nHost: HOST\r\n\r\n") << QByteArray("400");
        QTest::newRow("bare line feeds only")
            << QByteArray("GET /nope HTTP/1.1\nHost: HOST\n\n") << QByteArray("400");
        // What a web page can send without the browser asking first: refused however good the body.
        QTest::newRow("form post") << QByteArray("POST /api/auth/exchange HTTP/1.1\r\nHost: HOST\r\n"
                                                 "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}")
                                   << QByteArray("415");
        QTest::newRow("no content type")
            << QByteArray("POST /api/auth/refresh HTTP/1.1\r\nHost: HOST\r\nContent-Length: 2\r\n\r\n{}")
            << QByteArray("415");
        QTest::newRow("foreign origin")
            << QByteArray("POST /api/auth/exchange HTTP/1.1\r\nHost: HOST\r\nOrigin: https://example.com\r\n"
                          "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}")
            << QByteArray("403");
        // A mixed-case JSON type with a parameter and the server's own origin pass both checks, so
        // the 400 comes from the body.
        QTest::newRow("own origin, JSON with parameters")
            << QByteArray(
                   "POST /api/auth/exchange HTTP/1.1\r\nHost: HOST\r\nOrigin: http://127.0.0.1:PORT\r\n"
                   "Content-Type: Application/JSON; charset=utf-8\r\nContent-Length: 2\r\n\r\n{}")
            << QByteArray("400"); // past both checks: the body lacks its code
        // A 70 KiB header value makes the head too large, answered 431.
        QTest::newRow("huge head") << "GET /nope HTTP/1.1\r\nHost: HOST\r\nX-Big: " +
                                          QByteArray(70 * 1024, 'a') + "\r\n\r\n"
                                   << QByteArray("431");
        // With Host, kMaxHeaders further headers make one header over the limit.
        QByteArray many = "GET /nope HTTP/1.1\r\nHost: HOST\r\n";
        for (int i = 0; i < wexo::relay::HttpRequestReader::kMaxHeaders; ++i)
            many += "X-" + QByteArray::number(i) + ": 1\r\n";
        QTest::newRow("too many headers") << many + "\r\n" << QByteArray("431");
        // Refused from the head alone, before any of the body was sent.
        QTest::newRow("body too large")
            << "POST / HTTP/1.1\r\nHost: HOST\r\nContent-Length: " +
                   QByteArray::number(wexo::relay::HttpRequestReader::kMaxBodyBytes + 1) +
                   "\r\nExpect: 100-continue\r\n\r\n"
            << QByteArray("413");
    }

    void malformedAndUnservedRequests() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        RelayHarness h;
        QVERIFY(h.start());
        const QByteArray answer = exchange(h.server().port(), withHost(request, h.server().port()));
        // On failure the first 200 bytes of the answer are shown.
        QVERIFY2(answer.startsWith("HTTP/1.1 " + statusLine + ' '), answer.left(200).constData());
        // Every refusal here closes the connection, and a 405 also names the allowed method.
        QVERIFY(answer.contains("\r\nConnection: close\r\n"));
        if (statusLine == "405")
            QVERIFY(answer.contains("\r\nAllow: POST\r\n"));
    }

    // The body is held back until the interim answer arrives, showing the server answers from the
    // head alone.
    void expectContinueGetsAnInterimAnswer() {
        RelayHarness h;
        QVERIFY(h.start());
        const QByteArray body = R"({"refresh_token":"unknown"})";
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, h.server().port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(
            withHost("POST /api/auth/refresh HTTP/1.1\r\nHost: HOST\r\nContent-Type: application/json\r\n"
                     "Expect: 100-continue\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\n\r\n",
                     h.server().port()));
        QByteArray answer;
        connect(&socket, &QTcpSocket::readyRead, this, [&] { answer += socket.readAll(); });
        QVERIFY(RelayHarness::waitUntil([&] { return answer.contains("\r\n\r\n"); }));
        // The interim answer must be exactly these 25 bytes, with nothing else before the body is
        // sent.
        QCOMPARE(answer, QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
        socket.write(body);
        QVERIFY(RelayHarness::waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
        // Skipping those 25 bytes, the final answer follows; an unknown refresh token gets 401.
        QVERIFY(answer.mid(25).startsWith("HTTP/1.1 401 "));
    }

    // Another account on this machine gets no further than the door, wherever it knocks, and
    // nothing it sends is logged; the owner carries on.
    void anotherUserIsRefusedEverywhere() {
        RelayHarness h;
        QVERIFY(h.start());
        // With an empty command, asOtherUser only probes whether a client can run as another
        // account; with no way to do so the test is skipped.
        if (!RelayHarness::asOtherUser({}))
            QSKIP("needs root and setpriv to run a client as another user");
        const QList<QPair<QString, QString>> endpoints{
            {QStringLiteral("GET"), QStringLiteral("/login?callbackUrl=wexo://auth")},
            {QStringLiteral("POST"), QStringLiteral("/api/auth/exchange")},
            {QStringLiteral("POST"), QStringLiteral("/api/auth/refresh")},
            {QStringLiteral("POST"), QStringLiteral("/")},
            {QStringLiteral("POST"), QStringLiteral("/track")},
            {QStringLiteral("POST"), QStringLiteral("/api/1/events")},
            {QStringLiteral("GET"), QStringLiteral("/nope")}};
        for (const auto& [method, path] : endpoints) {
            QStringList curl{QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-i"),
                             QStringLiteral("-X"), method};
            // POSTs carry a JSON type and a body with both code and refresh_token, so any refusal
            // comes from the account check and not from content.
            if (method == QLatin1String("POST"))
                curl +=
                    {QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                     QStringLiteral("--data-binary"), QStringLiteral(R"({"code":"x","refresh_token":"x"})")};
            // -i makes curl print the status line and headers, which the checks below read.
            const QStringList command =
                *RelayHarness::asOtherUser(curl + QStringList{h.url(path).toString()});
            const QByteArray answer = RelayHarness::output(command.first(), command.mid(1));
            QVERIFY2(answer.startsWith("HTTP/1.1 403 Forbidden\r\n"),
                     qPrintable(path + u' ' + QString::fromUtf8(answer)));
            QVERIFY(answer.contains("\r\nContent-Type: text/plain"));
        }
        // None of the refused requests reached a log, and the owner can still sign in.
        QCOMPARE(h.logLines().size(), 0);
        QVERIFY(!h.signIn().access.isEmpty());
    }

    // Requests that announce more body than the budget has left are turned away until the
    // bodies being received are done.
    void bodiesBufferedAtOnceHaveABudget() {
        using wexo::relay::HttpRequestReader;
        using wexo::relay::HttpServer;
        // The budget is exactly two largest bodies, so the two senders below fill it.
        static_assert(HttpServer::kBodyBudgetBytes == 2 * HttpRequestReader::kMaxBodyBytes);
        RelayHarness h;
        QVERIFY(h.start());
        const quint16 port = h.server().port();
        std::vector<std::unique_ptr<QTcpSocket>> senders;
        for (int i = 0; i < 2; ++i) {
            senders.push_back(std::make_unique<QTcpSocket>());
            senders.back()->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(senders.back()->waitForConnected(5000));
            // Each sender announces a body of kMaxBodyBytes but sends one byte, leaving its
            // request open mid-body.
            senders.back()->write(withHost("POST /api/auth/refresh HTTP/1.1\r\nHost: HOST\r\n"
                                           "Content-Type: application/json\r\nContent-Length: " +
                                               QByteArray::number(HttpRequestReader::kMaxBodyBytes) +
                                               "\r\n\r\n{",
                                           port));
        }
        // The count reaches the whole budget after only two body bytes sent, so it reflects
        // announced lengths, not bytes received.
        QVERIFY(RelayHarness::waitUntil(
            [&] { return h.server().http().bufferedBodyBytes() == HttpServer::kBodyBudgetBytes; }));
        const QByteArray small = withHost("POST /api/auth/refresh HTTP/1.1\r\nHost: HOST\r\n"
                                          "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
                                          port);
        // Even a 2-byte body is turned away with 503 while the budget is full.
        const QByteArray refused = exchange(port, small);
        QVERIFY2(refused.startsWith("HTTP/1.1 503 "), refused.constData());

        // Dropping one sender gives its share back, leaving room for the small request.
        senders.front()->abort();
        QVERIFY(RelayHarness::waitUntil(
            [&] { return h.server().http().bufferedBodyBytes() == HttpRequestReader::kMaxBodyBytes; }));
        const QByteArray served = exchange(port, small);
        QVERIFY2(served.startsWith("HTTP/1.1 400 "), served.constData()); // taken, and found wanting
    }

    void openConnectionsAreCapped() {
        using wexo::relay::HttpRequestReader;
        using wexo::relay::HttpServer;
        RelayHarness h;
        QVERIFY(h.start());
        const quint16 port = h.server().port();
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        // Each idle socket is waited for until the server counts it, so the count is exact before
        // the next one opens.
        for (int i = 1; i <= HttpServer::kMaxConnections; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(RelayHarness::waitUntil([&] { return h.server().http().openConnections() == i; }));
        }
        const QByteArray request = withHost("GET /nope HTTP/1.1\r\nHost: HOST\r\n\r\n", port);
        // The connection over the cap is answered 503 and closed, and the count stays at the cap.
        const QByteArray refused = exchange(port, request);
        QVERIFY2(refused.startsWith("HTTP/1.1 503 "), refused.constData());
        QCOMPARE(h.server().http().openConnections(), HttpServer::kMaxConnections);

        // Closing one idle socket frees a slot, and the same request is then served normally.
        idle.back()->abort();
        QVERIFY(RelayHarness::waitUntil(
            [&] { return h.server().http().openConnections() == HttpServer::kMaxConnections - 1; }));
        QVERIFY(exchange(port, request).startsWith("HTTP/1.1 404 "));
    }

    void streamsAreChunkedAndACutOneHasNoEnd_data() {
        QTest::addColumn<bool>("cut");
        QTest::newRow("whole") << false;
        QTest::newRow("cut") << true;
    }

    void streamsAreChunkedAndACutOneHasNoEnd() {
        QFETCH(bool, cut);
        wexo::relay::RelayServer::Options options;
        options.delayMs = 0;
        RelayHarness h(options);
        QVERIFY(h.start());
        const QString token = h.signIn().access;
        // For the cut case, a fault is set up first so the stream stops after one delta.
        if (cut)
            QCOMPARE(h.post(QStringLiteral("/_dev/faults"), R"({"cutAfterDeltas":1})").status, 200);
        const QByteArray body = R"({"prompt":"hi"})";
        const QByteArray answer = exchange(
            h.server().port(), withHost("POST / HTTP/1.1\r\nHost: HOST\r\nContent-Type: text/event-stream\r\n"
                                        "Authorization: Bearer " +
                                            token.toLatin1() + "\r\nContent-Length: " +
                                            QByteArray::number(body.size()) + "\r\n\r\n" + body,
                                        h.server().port()));
        // Both cases stream in chunks; only a whole stream carries response.completed and ends
        // with the zero-length last chunk, so a client can tell a cut stream from a finished one.
        QVERIFY(answer.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(answer.contains("\r\nTransfer-Encoding: chunked\r\n"));
        QCOMPARE(answer.contains("response.completed"), !cut);
        QCOMPARE(answer.endsWith("\r\n0\r\n\r\n"), !cut);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(HttpLevelTest)
#include "HttpLevelTest.moc"
