/*
 * Tests the relay against a scripted chat-completions server. Each case queues canned responses on
 * a ScriptedHttpServer and points a RelayHarness at it through upstreamOptions. It then signs in,
 * asks through askRelay or a plain post, and checks both what reached the client and what requests
 * the upstream recorded. A follow-up question takes the second queued response, so responses are
 * consumed in the order they were enqueued. Streamed bodies are lists of pieces, each with a
 * millisecond delay, which lets tests pace events against the relay's idle and keep-alive timers.
 * Harness log lines are inspected so that failures are logged once and the upstream key never
 * shows.
 */
#include "RelayHarness.h"
#include "RelayReader.h"

#include "support/ScriptedHttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>

using wexo::test::askRelay;
using wexo::test::RelayHarness;
using wexo::test::relayQuestion;
using wexo::test::RelayReader;
using wexo::test::ScriptedHttpServer;

namespace {

// Key the relay must send upstream as a Bearer header. It must never appear in log lines or client
// bodies, and its first nine characters also build the cut-key row below.
const QString kApiKey = QStringLiteral("sk-upstream-secret-123");
// Base64 attachment for the questions; the upstream request must carry it unchanged after a
// data:image/png;base64, prefix, in the first request and in replayed history.
const QString kImage = QStringLiteral(
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAIAAAA2iEnWAAAAEElEQVR4nGNgYGD4z8DAAAAKAAH/NDOXAAAAAElFTkSuQmCC");

QByteArray sse(const QByteArray& content, const QByteArray& lineEnd = "\n") {
    return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + content + "\"}}]}" + lineEnd +
           lineEnd;
}

// Relay options aimed at a chat-completions upstream at url, with model vision-test and kApiKey,
// and delayMs at 0. Tests change keepAliveMs and upstream->idleTimeoutMs on the returned copy.
wexo::relay::RelayServer::Options upstreamOptions(const QUrl& url) {
    wexo::relay::RelayServer::Options options;
    options.delayMs = 0;
    options.upstream = wexo::relay::Upstream::Settings{url, wexo::relay::UpstreamKind::ChatCompletions,
                                                       QStringLiteral("vision-test"), kApiKey};
    return options;
}

} // namespace

class UpstreamTest : public QObject {
    Q_OBJECT

private slots:
    // Deletes QNetworkReply children left on the test object after each test function or row, so
    // readers parented to this do not pile up across rows.
    void cleanup() { qDeleteAll(findChildren<QNetworkReply*>()); }

    // Rows vary only the upstream's framing: each SSE line-ending style, a UTF-8 byte order mark,
    // and an empty data line before the first event. start is prepended to the first piece alone.
    void piecesBecomeDeltasAndTheConversationIsKept_data() {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("lineEnd");
        QTest::newRow("LF") << QByteArray() << QByteArray("\n");
        QTest::newRow("CRLF") << QByteArray() << QByteArray("\r\n");
        QTest::newRow("CR") << QByteArray() << QByteArray("\r");
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF") << QByteArray("\n");
        QTest::newRow("empty data line first") << QByteArray("data:\n") << QByteArray("\n");
    }

    void piecesBecomeDeltasAndTheConversationIsKept() {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, lineEnd);
        ScriptedHttpServer upstream;
        QVERIFY(upstream.listen());
        ScriptedHttpServer::Response stream;
        stream.headers = {{"Content-Type", "text/event-stream"}};
        // Only the three content pieces may become deltas. The role-only delta, the keep-alive
        // comment, the empty finish delta and [DONE] must add no text, and the 10 ms pauses let
        // the first delta reach the client before the stream ends.
        stream.body = {{start + "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\"}}]}" +
                            lineEnd + lineEnd,
                        0},
                       {": keep-alive" + lineEnd + lineEnd, 10},
                       {sse("Hel", lineEnd), 10},
                       {sse("lo \\u00e9", lineEnd), 10},
                       {sse("world", lineEnd), 10},
                       {"data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}" +
                            lineEnd + lineEnd,
                        0},
                       {"data: [DONE]" + lineEnd + lineEnd, 0}};
        upstream.enqueue(stream);
        ScriptedHttpServer::Response followUp;
        // The follow-up uses the default \n framing regardless of the row.
        followUp.body = {{sse("Again"), 0}, {"data: [DONE]\n\n", 0}};
        upstream.enqueue(followUp);

        // Base URL with a trailing slash; the request path is still expected to be
        // /v1/chat/completions.
        RelayHarness h(upstreamOptions(upstream.url(QStringLiteral("/v1/"))));
        QVERIFY(h.start());
        const QString token = h.signIn().access;

        // The first question carries text plus the image attachment.
        RelayReader* first = askRelay(h, token, relayQuestion(QStringLiteral("What is this?"), kImage), this);
        QVERIFY(first->waitForFinished());
        QCOMPARE(first->status(), 200);
        QCOMPARE(first->decodeErrors(), QStringList());
        QCOMPARE(first->deltas(),
                 QStringList({QStringLiteral("Hel"), QStringLiteral("lo é"), QStringLiteral("world")}));
        QCOMPARE(first->completionText(), QStringLiteral("Hello éworld"));
        QVERIFY(first->firstDeltaArrivedBeforeTheEnd());

        QCOMPARE(upstream.requests().size(), 1);
        const auto& request = upstream.requests().first();
        // The upstream request is a streamed POST with one user message whose content is a text
        // part followed by an image_url part.
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/v1/chat/completions"));
        QCOMPARE(request.header("Authorization"), "Bearer " + kApiKey.toLatin1());
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        QCOMPARE(body.value(QStringLiteral("model")).toString(), QStringLiteral("vision-test"));
        QCOMPARE(body.value(QStringLiteral("stream")).toBool(), true);
        const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0][u"role"].toString(), QStringLiteral("user"));
        const QJsonArray content = messages[0][u"content"].toArray();
        QCOMPARE(content.size(), 2);
        QCOMPARE(content[0][u"text"].toString(), QStringLiteral("What is this?"));
        QCOMPARE(content[1][u"type"].toString(), QStringLiteral("image_url"));
        QCOMPARE(content[1][u"image_url"][u"url"].toString(),
                 QStringLiteral("data:image/png;base64,") + kImage);

        // The second question names the first response's id and has no image, so the relay must
        // rebuild the conversation from its stored state.
        RelayReader* second = askRelay(
            h, token, relayQuestion(QStringLiteral("More?"), {}, first->completion()->response->id), this);
        QVERIFY(second->waitForFinished());
        QCOMPARE(second->completionText(), QStringLiteral("Again"));
        const QJsonArray history = QJsonDocument::fromJson(upstream.requests().at(1).body)
                                       .object()
                                       .value(QStringLiteral("messages"))
                                       .toArray();
        // 3 = the first user turn with its image, the assistant's joined answer as plain text, and
        // the new text-only question.
        QCOMPARE(history.size(), 3);
        QCOMPARE(history[0][u"content"][1][u"image_url"][u"url"].toString(),
                 QStringLiteral("data:image/png;base64,") + kImage);
        QCOMPARE(history[1][u"role"].toString(), QStringLiteral("assistant"));
        QCOMPARE(history[1][u"content"].toString(), QStringLiteral("Hello éworld"));
        QCOMPARE(history[2][u"content"][0][u"text"].toString(), QStringLiteral("More?"));
        QCOMPARE(history[2][u"content"].toArray().size(), 1);

        // No log line may contain the key anywhere in its serialized JSON.
        for (const QJsonObject& line : h.logLines())
            QVERIFY(!QJsonDocument(line).toJson().contains(kApiKey.toLatin1()));
    }

    // Ollama sends "reasoning", llama.cpp "reasoning_content", both with keep-alive comments
    // between, for longer than the relay's idle limit before the first word of the answer.
    void reasoningKeepsTheStreamAliveAndStaysOutOfTheAnswer() {
        ScriptedHttpServer upstream;
        QVERIFY(upstream.listen());
        ScriptedHttpServer::Response stream;
        stream.headers = {{"Content-Type", "text/event-stream"}};
        // Twenty reasoning events spaced 1500 / 15 = 100 ms apart add up to 2000 ms before the
        // first answer word. That is longer than the 1500 ms idle limit, so the stream only
        // survives if reasoning or comment activity counts as liveness.
        const int idleTimeoutMs = 1500;
        const int steps = 20;
        for (int i = 0; i < steps; ++i) {
            // Alternates the two field names: even i sends reasoning_content, odd i sends
            // reasoning.
            const QByteArray field = i % 2 ? "reasoning" : "reasoning_content";
            stream.body.append({"data: {\"choices\":[{\"index\":0,\"delta\":{\"" + field + "\":\"hmm" +
                                    QByteArray::number(i) + " \"}}]}\n\n",
                                idleTimeoutMs / 15});
            stream.body.append({": keep-alive\n\n", 0});
        }
        stream.body.append({sse("The "), 0});
        stream.body.append({sse("answer"), 0});
        stream.body.append({"data: [DONE]\n\n", 0});
        upstream.enqueue(stream);
        ScriptedHttpServer::Response followUp;
        followUp.body = {{sse("Again"), 0}, {"data: [DONE]\n\n", 0}};
        upstream.enqueue(followUp);

        auto options = upstreamOptions(upstream.url(QStringLiteral("/v1")));
        options.upstream->idleTimeoutMs = idleTimeoutMs;
        // Even with keepAliveMs at 0, at least two in_progress events are expected before the
        // answer.
        options.keepAliveMs = 0;
        RelayHarness h(options);
        QVERIFY(h.start());
        const QString token = h.signIn().access;
        RelayReader* reader = askRelay(h, token, relayQuestion(QStringLiteral("Think"), kImage), this);
        // A 20 s wait leaves room for the roughly 2 s of scripted pauses.
        QVERIFY(reader->waitForFinished(20000));
        QCOMPARE(reader->status(), 200);
        QCOMPARE(reader->decodeErrors(), QStringList());
        QCOMPARE(reader->completionText(), QStringLiteral("The answer"));
        // Neither the completion nor the deltas may contain any reasoning text.
        QCOMPARE(reader->deltaText(), QStringLiteral("The answer"));
        int keepAlivesBeforeAnswer = 0;
        // Counts response.in_progress events before the first text delta; each must carry no delta
        // and no text, so reasoning never reaches the client.
        for (const auto& event : reader->events()) {
            if (event.type == QLatin1String("response.output_text.delta"))
                break;
            if (event.type == QLatin1String("response.in_progress")) {
                ++keepAlivesBeforeAnswer;
                QVERIFY(!event.delta && !event.text);
            }
        }
        QVERIFY2(keepAlivesBeforeAnswer >= 2, qPrintable(QString::number(keepAlivesBeforeAnswer)));
        // No relay.upstream log line shows that the idle limit did not fire.
        QCOMPARE(h.logLines(QStringLiteral("relay.upstream")).size(), 0);

        RelayReader* second = askRelay(
            h, token, relayQuestion(QStringLiteral("More?"), {}, reader->completion()->response->id), this);
        QVERIFY(second->waitForFinished());
        QCOMPARE(second->completionText(), QStringLiteral("Again"));
        const QJsonArray history = QJsonDocument::fromJson(upstream.requests().at(1).body)
                                       .object()
                                       .value(QStringLiteral("messages"))
                                       .toArray();
        QCOMPARE(history.size(), 3);
        QCOMPARE(history[1][u"content"].toString(), QStringLiteral("The answer"));
        // "hmm" appears only in reasoning pieces, so its absence proves reasoning is left out of
        // the replayed history.
        QVERIFY(!upstream.requests().at(1).body.contains("hmm"));
    }

    // Keep-alive events come at most once per interval, however often the upstream stirs.
    void keepAlivesAreSpacedOut() {
        ScriptedHttpServer upstream;
        QVERIFY(upstream.listen());
        ScriptedHttpServer::Response stream;
        for (int i = 0; i < 30; ++i)
            stream.body.append({": keep-alive\n\n", 1});
        stream.body.append({sse("Done"), 0});
        stream.body.append({"data: [DONE]\n\n", 0});
        upstream.enqueue(stream);
        auto options = upstreamOptions(upstream.url(QStringLiteral("/v1")));
        options.keepAliveMs = 60000;
        RelayHarness h(options);
        QVERIFY(h.start());
        RelayReader* reader = askRelay(h, h.signIn().access, relayQuestion(QStringLiteral("hi")), this);
        QVERIFY(reader->waitForFinished());
        QCOMPARE(reader->completionText(), QStringLiteral("Done"));
        int keepAlives = 0;
        for (const auto& event : reader->events())
            keepAlives += event.type == QLatin1String("response.in_progress");
        QCOMPARE(keepAlives, 1);
    }

    // A status of 0 marks an unreachable upstream; the relay must then report upstreamStatus 0.
    void upstreamFailuresBecomeErrorStatus_data() {
        QTest::addColumn<int>("upstreamStatus");
        QTest::newRow("server error") << 500;
        QTest::newRow("bad key") << 401;
        QTest::newRow("unknown model") << 404;
        QTest::newRow("unreachable") << 0;
    }

    void upstreamFailuresBecomeErrorStatus() {
        QFETCH(int, upstreamStatus);
        ScriptedHttpServer upstream;
        QVERIFY(upstream.listen());
        QUrl url = upstream.url(QStringLiteral("/v1"));
        if (upstreamStatus == 0) {
            // closed is destroyed at the end of this block, so nothing listens on its port by the
            // time the relay connects.
            QTcpServer closed; // a port that was free a moment ago and is closed now
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url.setPort(closed.serverPort());
        } else {
            upstream.enqueue(
                ScriptedHttpServer::Response::json(R"({"error":{"message":"no"}})", upstreamStatus));
        }
        RelayHarness h(upstreamOptions(url));
        QVERIFY(h.start());
        // A plain post rather than a stream reader: a failure before any streaming must arrive as
        // one 502 JSON body.
        const auto result = h.post(QStringLiteral("/"), relayQuestion(QStringLiteral("hi")),
                                   RelayHarness::bearer(h.signIn().access));
        QCOMPARE(result.status, 502);
        QCOMPARE(result.json().value(QStringLiteral("error")).toString(), QStringLiteral("upstream_failed"));
        QCOMPARE(result.json().value(QStringLiteral("upstreamStatus")).toInt(), upstreamStatus);
        // Exactly one relay.upstream log line, carrying the same status the client saw.
        const auto failures = h.logLines(QStringLiteral("relay.upstream"));
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures[0].value(QStringLiteral("upstreamStatus")).toInt(), upstreamStatus);
    }

    // An upstream that quotes the key it refused: the client gets fixed words, the log the
    // upstream's words with the key masked, and neither the key.
    void aQuotedKeyReachesNobody_data() {
        // The rows quote the key whole, cut to a prefix and tail around stars, inside an echoed
        // Authorization header, or quote an unrelated token that must be masked as well.
        QTest::addColumn<QString>("upstreamMessage");
        QTest::newRow("whole key") << QStringLiteral("Incorrect API key provided: %1.").arg(kApiKey);
        QTest::newRow("cut key")
            << QStringLiteral("Incorrect API key provided: %1****t-123.").arg(kApiKey.left(9));
        QTest::newRow("echoed header") << QStringLiteral("bad header Authorization: Bearer %1").arg(kApiKey);
        QTest::newRow("another token") << QStringLiteral("token 9f8e7d6c5b4a39281706f5e4d3c2b1a0 revoked");
    }

    void aQuotedKeyReachesNobody() {
        QFETCH(QString, upstreamMessage);
        ScriptedHttpServer upstream;
        QVERIFY(upstream.listen());
        // Each row is served as a 401 error whose message is the row's text.
        upstream.enqueue(ScriptedHttpServer::Response::json(
            QJsonDocument(QJsonObject{{QStringLiteral("error"),
                                       QJsonObject{{QStringLiteral("message"), upstreamMessage}}}})
                .toJson(),
            401));
        RelayHarness h(upstreamOptions(upstream.url(QStringLiteral("/v1"))));
        QVERIFY(h.start());
        const auto result = h.post(QStringLiteral("/"), relayQuestion(QStringLiteral("hi")),
                                   RelayHarness::bearer(h.signIn().access));
        QCOMPARE(result.status, 502);
        // For this 401 the client gets fixed words, whatever the upstream said.
        QCOMPARE(result.json().value(QStringLiteral("message")).toString(),
                 QStringLiteral("The model's service refused the relay's key."));
        const auto failures = h.logLines(QStringLiteral("relay.upstream"));
        QCOMPARE(failures.size(), 1);
        const QString logged = failures[0].value(QStringLiteral("message")).toString();
        QVERIFY2(logged.contains(QStringLiteral("[hidden]")), qPrintable(logged));
        // Each fragment comes from one row's quoted value; none may survive in the response body
        // or in the logged message.
        for (const QString& secret :
             {QStringLiteral("secret-1"), QStringLiteral("sk-upstre"), QStringLiteral("9f8e7d6c5b4a")}) {
            QVERIFY(!result.body.contains(secret.toLatin1()));
            QVERIFY2(!logged.contains(secret), qPrintable(logged));
        }
        // The first word, such as Incorrect, bad or token, must remain, so masking replaces the
        // quoted value instead of dropping the message.
        QVERIFY(logged.startsWith(upstreamMessage.left(upstreamMessage.indexOf(u' ')))); // the rest stays
    }

    void aBrokenUpstreamStreamBreaksTheRelayStream_data() {
        QTest::addColumn<bool>("errorEvent");
        QTest::newRow("connection lost") << false;
        QTest::newRow("error event") << true;
    }

    void aBrokenUpstreamStreamBreaksTheRelayStream() {
        QFETCH(bool, errorEvent);
        ScriptedHttpServer upstream;
        QVERIFY(upstream.listen());
        ScriptedHttpServer::Response stream;
        // Two pieces reach the client. Then either an error event arrives or the connection closes
        // after the second piece (closeAfterPieces = 2). The trailing never piece must not be
        // relayed.
        stream.body = {{sse("Partial"), 0}, {sse(" answer"), 20}};
        if (errorEvent)
            stream.body.append({"data: {\"error\":{\"message\":\"model crashed\"}}\n\n", 0});
        else
            stream.closeAfterPieces = 2;
        stream.body.append({sse("never"), 0});
        upstream.enqueue(stream);

        RelayHarness h(upstreamOptions(upstream.url(QStringLiteral("/v1"))));
        QVERIFY(h.start());
        RelayReader* reader = askRelay(h, h.signIn().access, relayQuestion(QStringLiteral("hi")), this);
        QVERIFY(reader->waitForFinished());
        // The 200 status was already sent with the stream, so the break shows only as missing
        // completion and one logged failure.
        QCOMPARE(reader->status(), 200);
        QCOMPARE(reader->deltaText(), QStringLiteral("Partial answer"));
        QVERIFY(!reader->completion());
        QCOMPARE(h.logLines(QStringLiteral("relay.upstream")).size(), 1);
    }
};

QTEST_GUILESS_MAIN(UpstreamTest)
#include "UpstreamTest.moc"
