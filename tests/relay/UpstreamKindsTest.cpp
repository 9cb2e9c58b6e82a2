// The relay against loopback servers speaking each upstream kind's wire format: chat completions
// ("data:" lines, usage in the last piece, "data: [DONE]", errors as JSON objects) and the
// Responses API (typed "event:"/"data:" events, "response.completed" with the upstream's id).

#include "ModelServerStandIn.h"
#include "RelayHarness.h"
#include "RelayReader.h"
#include "ReplayHistory.h"

#include "support/ScriptedHttpServer.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using wexo::relay::UpstreamKind;
using wexo::test::askRelay;
using wexo::test::RelayHarness;
using wexo::test::relayQuestion;
using wexo::test::RelayReader;
using wexo::test::ScriptedHttpServer;

// Registers the enum so addColumn and QFETCH can carry it as a data column.
Q_DECLARE_METATYPE(wexo::relay::UpstreamKind)

namespace {

// A distinctive key lets the final log scan search for its exact bytes.
const QString kApiKey = QStringLiteral("sk-kinds-secret-77");
// Three different 2x3 PNGs, so that each turn's screenshot can be told apart upstream.
const QStringList kImages{
    QStringLiteral(
        "iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAIAAAA2iEnWAAAAEElEQVR4nGNgYGD4z8DAAAAKAAH/NDOXAAAAAElFTkSuQmCC"),
    QStringLiteral(
        "iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAIAAAA2iEnWAAAAEElEQVR4nGNgYGD4z8DAAAAKAAH/NDOXAAAAAElFTkSuQmCD"),
    QStringLiteral(
        "iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAIAAAA2iEnWAAAAEElEQVR4nGNgYGD4z8DAAAAKAAH/NDOXAAAAAElFTkSuQmCE"),
    QStringLiteral(
        "iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAIAAAA2iEnWAAAAEElEQVR4nGNgYGD4z8DAAAAKAAH/NDOXAAAAAElFTkSuQmCF"),
    QStringLiteral(
        "iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAIAAAA2iEnWAAAAEElEQVR4nGNgYGD4z8DAAAAKAAH/NDOXAAAAAElFTkSuQmCG")};

// Compact output keeps each JSON object on a single "data:" line, as the event-stream format
// needs.
QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A streamed answer in the kind's wire format: one event per piece, then the end.
ScriptedHttpServer::Response streamed(UpstreamKind kind, const QStringList& pieces,
                                      const QString& upstreamId) {
    ScriptedHttpServer::Response response;
    response.headers = {{"Content-Type", "text/event-stream"}};
    // Chat completions: one chunk per piece, with the text in choices[0].delta.content and a null
    // finish_reason.
    if (kind == UpstreamKind::ChatCompletions) {
        for (const QString& piece : pieces)
            response.body.append(
                {"data: " +
                     json({{QStringLiteral("id"), upstreamId},
                           {QStringLiteral("object"), QStringLiteral("chat.completion.chunk")},
                           {QStringLiteral("choices"),
                            QJsonArray{QJsonObject{
                                {QStringLiteral("index"), 0},
                                {QStringLiteral("delta"), QJsonObject{{QStringLiteral("content"), piece}}},
                                {QStringLiteral("finish_reason"), QJsonValue()}}}}}) +
                     "\n\n",
                 5});
        // The closing body piece holds a stop chunk and then a usage chunk with empty choices. Its
        // tokens are 812 prompt plus 9 completion, giving 821. The final "data: [DONE]" line
        // follows, all sent together.
        response.body.append(
            {"data: {\"id\":\"" + upstreamId.toUtf8() +
                 "\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
                 "data: {\"id\":\"" +
                 upstreamId.toUtf8() +
                 "\",\"choices\":[],\"usage\":{\"prompt_tokens\":812,\"completion_tokens\":9,"
                 "\"total_tokens\":821}}\n\n"
                 "data: [DONE]\n\n",
             0});
        return response;
    }
    // One counter runs over every event of the response from 0. It is captured by reference so
    // each event() call takes the next number.
    int sequence = 0;
    const auto event = [&sequence](const QString& type, QJsonObject fields) {
        fields.insert(QStringLiteral("type"), type);
        fields.insert(QStringLiteral("sequence_number"), sequence++);
        return "event: " + type.toUtf8() + "\ndata: " + json(fields) + "\n\n";
    };
    // The Responses stream opens with response.created, which carries the upstream id while the
    // status is still in_progress.
    const QJsonObject created{{QStringLiteral("id"), upstreamId},
                              {QStringLiteral("status"), QStringLiteral("in_progress")}};
    response.body.append(
        {event(QStringLiteral("response.created"), {{QStringLiteral("response"), created}}), 0});
    for (const QString& piece : pieces)
        response.body.append({event(QStringLiteral("response.output_text.delta"),
                                    {{QStringLiteral("item_id"), QStringLiteral("msg_up")},
                                     {QStringLiteral("output_index"), 0},
                                     {QStringLiteral("content_index"), 0},
                                     {QStringLiteral("delta"), piece}}),
                              5});
    // The last body piece joins output_text.done, whose text is all pieces joined, with
    // response.completed. That event carries the upstream id and usage as input/output tokens. A
    // Responses body therefore has one leading event, one per piece, and one final piece.
    response.body.append({event(QStringLiteral("response.output_text.done"),
                                {{QStringLiteral("text"), pieces.join(QString())}}) +
                              event(QStringLiteral("response.completed"),
                                    {{QStringLiteral("response"),
                                      QJsonObject{{QStringLiteral("id"), upstreamId},
                                                  {QStringLiteral("status"), QStringLiteral("completed")},
                                                  {QStringLiteral("usage"),
                                                   QJsonObject{{QStringLiteral("input_tokens"), 812},
                                                               {QStringLiteral("output_tokens"), 9}}}}}}),
                          0});
    return response;
}

wexo::relay::RelayServer::Options optionsFor(UpstreamKind kind, const QUrl& url, QIODevice* console) {
    wexo::relay::RelayServer::Options options;
    options.delayMs = 0;
    options.upstream = wexo::relay::Upstream::Settings{url, kind, QStringLiteral("vision-test"), kApiKey};
    options.upstream->idleTimeoutMs = 400;
    options.console = console;
    return options;
}

// Index is the arrival order of requests at the scripted server.
QJsonObject requestBody(const ScriptedHttpServer& upstream, int index) {
    return QJsonDocument::fromJson(upstream.requests().at(index).body).object();
}

// The images of a chat-completions request, in message order.
QStringList chatImages(const QJsonObject& body) {
    QStringList images;
    for (const QJsonValue& message : body.value(QStringLiteral("messages")).toArray())
        for (const QJsonValue& part : message[u"content"].toArray())
            if (part[u"type"].toString() == QLatin1String("image_url"))
                images.append(part[u"image_url"][u"url"].toString().section(u',', 1));
    return images;
}

} // namespace

class UpstreamKindsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after every test function and data row, deleting network replies still parented to the
    // test object so none carry over into the next row.
    void cleanup() { qDeleteAll(findChildren<QNetworkReply*>()); }

    void aQuestionAndTwoFollowUps_data() {
        QTest::addColumn<UpstreamKind>("kind");
        QTest::newRow("chat completions") << UpstreamKind::ChatCompletions;
        QTest::newRow("responses") << UpstreamKind::Responses;
    }

    void aQuestionAndTwoFollowUps() {
        QFETCH(UpstreamKind, kind);
        ScriptedHttpServer upstream;
        QVERIFY(upstream.listen());
        const QList<QStringList> answers{
            {QStringLiteral("A red "), QStringLiteral("square"), QStringLiteral(".")},
            {QStringLiteral("It is "), QStringLiteral("small.")},
            {QStringLiteral("Yes.")}};
        // Answer i is streamed with upstream id "up_i", which the Responses follow-ups must later
        // name.
        for (int i = 0; i < answers.size(); ++i)
            upstream.enqueue(streamed(kind, answers[i], QStringLiteral("up_%1").arg(i)));
        QBuffer console;
        console.open(QIODevice::ReadWrite);
        // The upstream base URL ends in "/v1"; the relay appends the kind's own path to it, as the
        // later path checks show.
        RelayHarness h(optionsFor(kind, upstream.url(QStringLiteral("/v1")), &console));
        QVERIFY(h.start());
        const QString token = h.signIn().access;

        QStringList ids;
        const QStringList prompts{QStringLiteral("What is this?"), QStringLiteral("How big?"),
                                  QStringLiteral("Sure?")};
        for (int i = 0; i < prompts.size(); ++i) {
            // Only the first question attaches a screenshot. ids.value(i - 1) is an empty string
            // for i = 0, so the first question starts a conversation and each later one names the
            // relay id of the answer before.
            RelayReader* reader = askRelay(
                h, token, relayQuestion(prompts[i], i == 0 ? kImages[0] : QString(), ids.value(i - 1)), this);
            QVERIFY(reader->waitForFinished());
            QCOMPARE(reader->status(), 200);
            QCOMPARE(reader->decodeErrors(), QStringList());
            QCOMPARE(reader->deltas(), answers[i]);
            QCOMPARE(reader->completionText(), answers[i].join(QString()));
            QVERIFY(reader->completion()->response);
            ids.append(reader->completion()->response->id);
        }
        // Three distinct ids: each answer gets its own id.
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 3);
        QVERIFY(!ids.contains(QStringLiteral("up_0"))); // the relay's own ids, not the upstream's

        QCOMPARE(upstream.requests().size(), 3);
        for (const auto& request : upstream.requests()) {
            // Every upstream request carries the configured key as a bearer token, with the
            // configured model and streaming on.
            QCOMPARE(request.header("Authorization"), "Bearer " + kApiKey.toLatin1());
            QCOMPARE(QJsonDocument::fromJson(request.body)[u"model"].toString(),
                     QStringLiteral("vision-test"));
            QCOMPARE(QJsonDocument::fromJson(request.body)[u"stream"].toBool(), true);
        }
        if (kind == UpstreamKind::ChatCompletions) {
            QCOMPARE(upstream.requests()[0].path, QByteArray("/v1/chat/completions"));
            for (int i = 0; i < 3; ++i)
                QCOMPARE(requestBody(upstream, i)[u"stream_options"][u"include_usage"].toBool(), true);
            const QJsonArray third = requestBody(upstream, 2).value(QStringLiteral("messages")).toArray();
            QCOMPARE(third.size(), 5); // question, answer, question, answer, question
            QStringList roles;
            for (const QJsonValue& message : third)
                roles.append(message[u"role"].toString());
            QCOMPARE(roles.join(u' '), QStringLiteral("user assistant user assistant user"));
            // Earlier answers are replayed as plain strings holding the joined pieces, while
            // questions are content arrays.
            QCOMPARE(third[1][u"content"].toString(), QStringLiteral("A red square."));
            QCOMPARE(third[3][u"content"].toString(), QStringLiteral("It is small."));
            QCOMPARE(third[4][u"content"][0][u"text"].toString(), QStringLiteral("Sure?"));
            // Only turn 0 had a screenshot, so the replay carries that single image.
            QCOMPARE(chatImages(requestBody(upstream, 2)), QStringList{kImages[0]});
        } else {
            QCOMPARE(upstream.requests()[0].path, QByteArray("/v1/responses"));
            const QJsonObject first = requestBody(upstream, 0);
            // The first question has nothing to continue, so no previous id is sent.
            QVERIFY(!first.contains(QStringLiteral("previous_response_id")));
            QVERIFY(!first.contains(QStringLiteral("stream_options"))); // usage comes with the completion
            QCOMPARE(first[u"input"][0][u"content"][0][u"type"].toString(), QStringLiteral("input_text"));
            QCOMPARE(first[u"input"][0][u"content"][1][u"type"].toString(), QStringLiteral("input_image"));
            QCOMPARE(first[u"input"][0][u"content"][1][u"image_url"].toString(),
                     QStringLiteral("data:image/png;base64,") + kImages[0]);
            // Follow-ups name the upstream's previous answer and send only the new question.
            for (int i = 1; i < 3; ++i) {
                const QJsonObject body = requestBody(upstream, i);
                // Follow-ups name the upstream's ids up_0 and up_1, not the relay's own ids
                // returned to the app.
                QCOMPARE(body[u"previous_response_id"].toString(), QStringLiteral("up_%1").arg(i - 1));
                QCOMPARE(body[u"input"].toArray().size(), 1);
                QCOMPARE(body[u"input"][0][u"content"][0][u"text"].toString(), prompts[i]);
            }
        }
        // One usage line per question, keeping the upstream's own key names for the chosen kind.
        const auto usage = h.logLines(QStringLiteral("relay.usage"));
        QCOMPARE(usage.size(), 3);
        QVERIFY(usage[0][u"usage"].toObject().contains(kind == UpstreamKind::ChatCompletions
                                                           ? QStringLiteral("prompt_tokens")
                                                           : QStringLiteral("input_tokens")));
        QCOMPARE(console.data(), QByteArray()); // nothing went wrong, nothing to tell
        // The API key must not appear in any log line, whatever its category.
        for (const QJsonObject& line : h.logLines())
            QVERIFY(!json(line).contains(kApiKey.toLatin1()));
    }

    void replayedImagesAreBounded_data() {
        QTest::addColumn<bool>("stored");
        QTest::newRow("in memory") << false;
        QTest::newRow("stored, the last question after a restart") << true;
    }

    // Every turn attaches a screenshot: the fifth question carries the newest three only, read
    // back from the state folder when the relay keeps one.
    void replayedImagesAreBounded() {
        QFETCH(bool, stored);
        ScriptedHttpServer upstream;
        QVERIFY(upstream.listen());
        // Five one-piece answers with an empty upstream id; chat completions replay the whole
        // conversation, so the id is never needed.
        for (int i = 0; i < 5; ++i)
            upstream.enqueue(
                streamed(UpstreamKind::ChatCompletions, {QStringLiteral("Seen %1.").arg(i)}, {}));
        QTemporaryDir state;
        auto options =
            optionsFor(UpstreamKind::ChatCompletions, upstream.url(QStringLiteral("/v1")), nullptr);
        // Only the stored row gives the relay a state folder; the in-memory row leaves it unset.
        if (stored)
            options.stateDirectory = state.path();
        auto h = std::make_unique<RelayHarness>(options);
        QVERIFY(h->start());
        QString token = h->signIn().access;
        QString previous;
        for (int i = 0; i < 5; ++i) {
            // Before the fifth question the relay is rebuilt from the same options. The old
            // harness is destroyed by the reassignment and a token is taken from the new one. The
            // replay must then come from the folder.
            if (stored && i == 4) {
                h = std::make_unique<RelayHarness>(options);
                QVERIFY(h->start());
                token = h->signIn().access;
            }
            RelayReader* reader = askRelay(
                *h, token, relayQuestion(QStringLiteral("Turn %1").arg(i), kImages[i], previous), this);
            QVERIFY(reader->waitForFinished());
            QVERIFY(reader->completion());
            previous = reader->completion()->response->id;
        }
        const QJsonObject last = requestBody(upstream, 4);
        // Each turn i attached kImages[i]. Of turns 0 to 4, only the newest three images are sent,
        // and that count includes the new question's own.
        QCOMPARE(chatImages(last), (QStringList{kImages[2], kImages[3], kImages[4]}));
        // Every turn's text is still there.
        const QJsonArray messages = last.value(QStringLiteral("messages")).toArray();
        // Four question/answer pairs plus the new question make 9 messages. The text of turn 0 is
        // still there even though its image was dropped.
        QCOMPARE(messages.size(), 9);
        QCOMPARE(messages[0][u"content"][0][u"text"].toString(), QStringLiteral("Turn 0"));
        QCOMPARE(messages[1][u"content"].toString(), QStringLiteral("Seen 0."));
    }

    void upstreamFailures_data() {
        QTest::addColumn<UpstreamKind>("kind");
        QTest::addColumn<int>("upstreamStatus");
        QTest::addColumn<QByteArray>("errorBody");
        QTest::addColumn<int>("relayStatus");
        QTest::addColumn<QString>("message");
        // Every case runs for both kinds, with the same error bodies.
        const QList<UpstreamKind> kinds{UpstreamKind::ChatCompletions, UpstreamKind::Responses};
        for (const UpstreamKind kind : kinds) {
            const char* name = kind == UpstreamKind::ChatCompletions ? "chat" : "responses";
            // Upstream 401, 404 and 500 become 502 from the relay, while 429 passes through as
            // 429. The message column is the text the relay must pull out of each error body.
            QTest::addRow("%s 401", name)
                << kind << 401
                << QByteArray(
                       R"({"error":{"message":"Incorrect API key provided.","type":"invalid_request_error",)"
                       R"("param":null,"code":"invalid_api_key"}})")
                << 502 << QStringLiteral("Incorrect API key provided.");
            QTest::addRow("%s 404 unknown model", name)
                << kind << 404
                << QByteArray("{\"error\":{\"message\":\"model \\\"llava\\\" not found, try pulling it "
                              "first\",\"type\":\"api_error\",\"param\":null,\"code\":null}}")
                << 502 << QStringLiteral("model \"llava\" not found, try pulling it first");
            QTest::addRow("%s 429", name)
                << kind << 429
                << QByteArray(R"({"error":{"message":"Rate limit reached for requests","type":"requests",)"
                              R"("code":"rate_limit_exceeded"}})")
                << 429 << QStringLiteral("Rate limit reached for requests");
            QTest::addRow("%s 500", name)
                << kind << 500
                << QByteArray(
                       R"({"error":{"code":500,"message":"failed to load model","type":"server_error"}})")
                << 502 << QStringLiteral("failed to load model");
        }
        // A body that is not JSON: the expected message is the text without its trailing newline.
        QTest::addRow("plain-text 500")
            << UpstreamKind::ChatCompletions << 500 << QByteArray("Internal Server Error\n") << 502
            << QStringLiteral("Internal Server Error");
    }

    void upstreamFailures() {
        QFETCH(UpstreamKind, kind);
        QFETCH(int, upstreamStatus);
        QFETCH(QByteArray, errorBody);
        QFETCH(int, relayStatus);
        QFETCH(QString, message);
        ScriptedHttpServer upstream;
        QVERIFY(upstream.listen());
        // A single non-streamed error reply with the row's status and body.
        upstream.enqueue(ScriptedHttpServer::Response::json(errorBody, upstreamStatus));
        QBuffer console;
        console.open(QIODevice::ReadWrite);
        RelayHarness h(optionsFor(kind, upstream.url(QStringLiteral("/v1")), &console));
        QVERIFY(h.start());
        // h.post reads the whole reply at once, which fits an error answered before any stream.
        const auto result = h.post(QStringLiteral("/"), relayQuestion(QStringLiteral("hi"), kImages[0]),
                                   RelayHarness::bearer(h.signIn().access));
        // The app shows "Server responded with status code: " and this status.
        QCOMPARE(result.status, relayStatus);
        // The upstream's own words go to the log and the terminal only.
        QVERIFY(!result.json().value(QStringLiteral("message")).toString().isEmpty());
        // The relay's own message must differ from the upstream's wording, which stays out of the
        // app's reply.
        QVERIFY(!result.body.contains(message.toUtf8()));
        const auto lines = h.logLines(QStringLiteral("relay.upstream"));
        QCOMPARE(lines.size(), 1);
        // Exactly one upstream log line, recording both statuses and the upstream's own message.
        QCOMPARE(lines[0].value(QStringLiteral("upstreamStatus")).toInt(), upstreamStatus);
        QCOMPARE(lines[0].value(QStringLiteral("message")).toString(), message);
        QCOMPARE(lines[0].value(QStringLiteral("status")).toInt(), relayStatus);
        const QString told = QString::fromUtf8(console.data());
        QVERIFY2(told.startsWith(QStringLiteral("wexo-relay: upstream ")), qPrintable(told));
        // The terminal line must contain "(status): message", for example "(429): Rate limit
        // reached for requests".
        QVERIFY2(told.contains(QStringLiteral("(%1): %2").arg(upstreamStatus).arg(message)),
                 qPrintable(told));
    }

    // Cut and stalled streams, before and after the first piece. Once pieces went out the relay
    // can only break its own stream (the app reports a failed stream); before, it answers 502
    // or, for silence, 504.
    void brokenStreams_data() {
        QTest::addColumn<UpstreamKind>("kind");
        QTest::addColumn<bool>("stall");
        QTest::addColumn<int>("piecesSent");
        QTest::addColumn<int>("relayStatus");
        const QList<UpstreamKind> kinds{UpstreamKind::ChatCompletions, UpstreamKind::Responses};
        for (const UpstreamKind kind : kinds) {
            const char* name = kind == UpstreamKind::ChatCompletions ? "chat" : "responses";
            // Once three pieces went out the status 200 is already sent, so cut and stalled
            // streams both keep 200. A stall before any piece gives 504.
            QTest::addRow("%s cut mid-way", name) << kind << false << 3 << 200;
            QTest::addRow("%s stall mid-way", name) << kind << true << 3 << 200;
            QTest::addRow("%s stall before any piece", name) << kind << true << 0 << 504;
        }
    }

    void brokenStreams() {
        QFETCH(UpstreamKind, kind);
        QFETCH(bool, stall);
        QFETCH(int, piecesSent);
        QFETCH(int, relayStatus);
        ScriptedHttpServer upstream;
        QVERIFY(upstream.listen());
        ScriptedHttpServer::Response response =
            streamed(kind, {QStringLiteral("One "), QStringLiteral("two "), QStringLiteral("three")},
                     QStringLiteral("up"));
        // Responses streams open with "response.created", so their pieces come one event later.
        const int lead = kind == UpstreamKind::Responses ? 1 : 0;
        // Keeping only the leading pieces drops the finishing piece, so no completion can arrive.
        // piecesSent 0 empties the body entirely.
        response.body = response.body.mid(0, piecesSent == 0 ? 0 : piecesSent + lead);
        if (stall)
            response.stall = true;
        else
            response.closeAfterPieces = static_cast<int>(response.body.size());
        // Without a Content-Length, only the close or the stream's own end marks where the body
        // stops.
        response.contentLength = false;
        upstream.enqueue(response);
        QBuffer console;
        console.open(QIODevice::ReadWrite);
        RelayHarness h(optionsFor(kind, upstream.url(QStringLiteral("/v1")), &console));
        QVERIFY(h.start());
        RelayReader* reader = askRelay(h, h.signIn().access, relayQuestion(QStringLiteral("hi")), this);
        QVERIFY(reader->waitForFinished());
        QCOMPARE(reader->status(), relayStatus);
        // No row ends with a completion, whether the stream was cut, stalled or never started.
        QVERIFY(!reader->completion());
        if (piecesSent > 0) {
            QCOMPARE(reader->deltaText(), QStringLiteral("One two three"));
            // The app reads a broken body as a failed stream, not as an answer without an id.
            QCOMPARE(reader->reply()->error(), QNetworkReply::RemoteHostClosedError);
        }
        const auto lines = h.logLines(QStringLiteral("relay.upstream"));
        QCOMPARE(lines.size(), 1);
        // streamBroken is true only when pieces had already reached the app.
        QCOMPARE(lines[0].value(QStringLiteral("streamBroken")).toBool(), piecesSent > 0);
        const QString expected =
            stall ? QStringLiteral("the upstream sent nothing for 0.4 s")
                  : QStringLiteral("the upstream stream ended before the answer was complete");
        QCOMPARE(lines[0].value(QStringLiteral("message")).toString(), expected);
        QVERIFY(QString::fromUtf8(console.data()).contains(expected));
    }

    // A local Responses endpoint keeps no conversations and refuses previous_response_id: the
    // refused follow-up is sent again with the conversation replayed, and so is every later one.
    void aStatelessResponsesUpstreamAnswersFollowUps() {
        wexo::test::ModelServerStandIn local(wexo::test::ModelServerStandIn::Flavor::Ollama);
        QVERIFY(local.listen());
        wexo::relay::RelayServer::Options options;
        options.delayMs = 0;
        options.upstream = wexo::relay::Upstream::Settings{
            local.baseUrl(), UpstreamKind::Responses, QStringLiteral("qwen2.5vl:7b"), {}};
        RelayHarness h(options);
        QVERIFY(h.start());
        const QString token = h.signIn().access;
        QString previousId;
        for (int question = 1; question <= 4; ++question) {
            RelayReader* reader = askRelay(
                h, token, relayQuestion(QStringLiteral("Question %1").arg(question), kImages[0], previousId),
                this);
            QVERIFY(reader->waitForFinished());
            QCOMPARE(reader->status(), 200);
            QCOMPARE(reader->completionText(), QStringLiteral("Answer %1").arg(question));
            previousId = reader->completion()->response->id;
        }
        // The first follow-up is refused once; no later one names a previous answer.
        QCOMPARE(local.requests().count(QStringLiteral("POST /v1/responses")), 5);
        const auto stateless = h.logLines(QStringLiteral("relay.upstream.stateless"));
        // The refusal is logged once, under its own category, and names the refused field.
        QCOMPARE(stateless.size(), 1);
        QVERIFY(stateless[0]
                    .value(QStringLiteral("message"))
                    .toString()
                    .contains(QStringLiteral("previous_response_id")));
        // The refusal counts as no upstream failure, so no relay.upstream line is written.
        QCOMPARE(h.logLines(QStringLiteral("relay.upstream")).size(), 0);
    }
};

QTEST_GUILESS_MAIN(UpstreamKindsTest)
#include "UpstreamKindsTest.moc"
