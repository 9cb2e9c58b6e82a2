#include "RelayHarness.h"
#include "RelayReader.h"

#include "HttpRequestReader.h"
#include "HttpServer.h"
#include "TokenSigner.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QTest>

using wexo::test::askRelay;
using wexo::test::RelayHarness;
using wexo::test::relayQuestion;
using wexo::test::RelayReader;

namespace {

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString pngBase64(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(buffer.data().toBase64());
}

QString base64Url(const QByteArray& bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

wexo::relay::RelayServer::Options withDelay(int delayMs) {
    wexo::relay::RelayServer::Options options;
    options.delayMs = delayMs;
    return options;
}

} // namespace

class RelayTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { qDeleteAll(findChildren<QNetworkReply*>()); }

    void streamDecodesLineByLineAndChainsFollowUps() {
        RelayHarness h(withDelay(15));
        QVERIFY(h.start());
        const auto tokens = h.signIn();
        QVERIFY(!tokens.access.isEmpty());

        RelayReader* first =
            askRelay(h, tokens.access,
                     relayQuestion(QStringLiteral("What is on my screen?"), pngBase64(37, 23)), this);
        QVERIFY(first->waitForFinished());
        QCOMPARE(first->status(), 200);
        QCOMPARE(first->reply()->error(), QNetworkReply::NoError);
        QCOMPARE(first->decodeErrors(), QStringList());
        QVERIFY(first->firstDeltaArrivedBeforeTheEnd());

        const auto& events = first->events();
        QVERIFY(events.size() >= 5);
        QCOMPARE(events.first().type, QStringLiteral("response.created"));
        QVERIFY(events.first().response);
        const QString firstId = events.first().response->id;
        for (qsizetype i = 0; i < events.size(); ++i)
            QCOMPARE(events[i].sequenceNumber, i);
        QVERIFY(first->deltas().size() > 5);
        for (const QString& piece : first->deltas())
            QVERIFY2(piece.size() <= 40, qPrintable(piece));
        const auto completion = first->completion();
        QVERIFY(completion);
        QCOMPARE(completion->sequenceNumber, events.size() - 1);
        QCOMPARE(completion->response->id, firstId);
        QCOMPARE(first->completionText(), first->deltaText());

        const QString answer = first->deltaText();
        QVERIFY2(answer.contains(QStringLiteral("“What is on my screen?”")), qPrintable(answer));
        QVERIFY2(answer.contains(QStringLiteral("a PNG of 37×23 pixels")), qPrintable(answer));
        QVERIFY2(answer.contains(QStringLiteral("turn 1")), qPrintable(answer));

        RelayReader* second =
            askRelay(h, tokens.access, relayQuestion(QStringLiteral("And now?"), {}, firstId), this);
        QVERIFY(second->waitForFinished());
        QCOMPARE(second->status(), 200);
        const QString secondId = second->completion()->response->id;
        QVERIFY(secondId != firstId);
        QVERIFY2(second->deltaText().contains(QStringLiteral("turn 2")), qPrintable(second->deltaText()));
        QVERIFY(second->deltaText().contains(QStringLiteral("no image")));

        RelayReader* third =
            askRelay(h, tokens.access, relayQuestion(QStringLiteral("Third"), {}, secondId), this);
        QVERIFY(third->waitForFinished());
        QVERIFY(third->deltaText().contains(QStringLiteral("turn 3")));

        // A conversation can branch from any earlier answer.
        RelayReader* branch =
            askRelay(h, tokens.access, relayQuestion(QStringLiteral("Other way"), {}, firstId), this);
        QVERIFY(branch->waitForFinished());
        QVERIFY(branch->deltaText().contains(QStringLiteral("turn 2")));

        const auto summaries = h.logLines(QStringLiteral("relay"));
        QCOMPARE(summaries.size(), 4);
        const QJsonObject image = summaries[0].value(QStringLiteral("image")).toObject();
        QCOMPARE(image.value(QStringLiteral("width")).toInt(), 37);
        QCOMPARE(image.value(QStringLiteral("height")).toInt(), 23);
        QCOMPARE(summaries[0].value(QStringLiteral("responseId")).toString(), firstId);
        QCOMPARE(summaries[1].value(QStringLiteral("previousResponseId")).toString(), firstId);
        QCOMPARE(summaries[2].value(QStringLiteral("turn")).toInt(), 3);
        for (const QJsonObject& line : summaries)
            QVERIFY(!QJsonDocument(line).toJson().contains(tokens.access.toLatin1()));
    }

    void tokensThatAreNotGoodAreRefused_data() {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"none", "basic", "garbage", "forged", "tampered", "alg none", "expired"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }

    void tokensThatAreNotGoodAreRefused() {
        QFETCH(QString, kind);
        RelayHarness h(withDelay(0));
        QVERIFY(h.start());
        const QString good = h.signIn().access;
        const QStringList parts = good.split(u'.');
        QCOMPARE(parts.size(), 3);

        RelayHarness::Headers headers = RelayHarness::bearer(good);
        if (kind == QLatin1String("none")) {
            headers.clear();
        } else if (kind == QLatin1String("basic")) {
            headers = {{"Authorization", "Basic ZGV2OmRldg=="}};
        } else if (kind == QLatin1String("garbage")) {
            headers = RelayHarness::bearer(QStringLiteral("not.a.token"));
        } else if (kind == QLatin1String("forged")) {
            const wexo::relay::TokenSigner other(wexo::relay::TokenSigner::randomSecret());
            headers = RelayHarness::bearer(other.issue(QStringLiteral("dev-user"), h.nowMs(), 900));
        } else if (kind == QLatin1String("tampered")) {
            const QString later = base64Url(json({{QStringLiteral("sub"), QStringLiteral("dev-user")},
                                                  {QStringLiteral("userId"), QStringLiteral("dev-user")},
                                                  {QStringLiteral("exp"), h.nowMs() / 1000 + 100000}}));
            headers = RelayHarness::bearer(parts[0] + u'.' + later + u'.' + parts[2]);
        } else if (kind == QLatin1String("alg none")) {
            const QString header = base64Url(R"({"alg":"none","typ":"JWT"})");
            headers = RelayHarness::bearer(header + u'.' + parts[1] + u'.');
        } else if (kind == QLatin1String("expired")) {
            h.advanceMs(900'001);
        }
        const auto result = h.post(QStringLiteral("/"), relayQuestion(QStringLiteral("hi")), headers);
        QCOMPARE(result.status, 401);
        QCOMPARE(result.header("WWW-Authenticate"), QByteArray("Bearer"));
        QCOMPARE(result.json().value(QStringLiteral("error")).toString(), QStringLiteral("unauthorized"));
    }

    void aTokenIsGoodUpToItsExpiry() {
        RelayHarness h(withDelay(0));
        QVERIFY(h.start());
        const QString token = h.signIn().access;
        h.advanceMs(900'000);
        QCOMPARE(h.post(QStringLiteral("/"), relayQuestion(QStringLiteral("hi")), RelayHarness::bearer(token))
                     .status,
                 200);
    }

    void badBodiesAreRefused_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << QByteArray() << "invalid_request";
        QTest::newRow("not json") << QByteArray("prompt=hi") << "invalid_request";
        QTest::newRow("array") << QByteArray(R"(["hi"])") << "invalid_request";
        QTest::newRow("no prompt") << QByteArray(R"({"image":"AAAA"})") << "invalid_request";
        QTest::newRow("number prompt") << QByteArray(R"({"prompt":1})") << "invalid_request";
        QTest::newRow("number image") << QByteArray(R"({"prompt":"hi","image":5})") << "invalid_request";
        QTest::newRow("null image") << QByteArray(R"({"prompt":"hi","image":null})") << "invalid_request";
        QTest::newRow("number previous")
            << QByteArray(R"({"prompt":"hi","previousResponseId":7})") << "invalid_request";
        QTest::newRow("image not base64")
            << QByteArray(R"({"prompt":"hi","image":"@@@@"})") << "invalid_image";
        QTest::newRow("unknown previous") << QByteArray(R"({"prompt":"hi","previousResponseId":"resp_nope"})")
                                          << "unknown_previous_response";
    }

    void badBodiesAreRefused() {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        RelayHarness h(withDelay(0));
        QVERIFY(h.start());
        const auto result = h.post(QStringLiteral("/"), body, RelayHarness::bearer(h.signIn().access));
        QCOMPARE(result.status, 400);
        QCOMPARE(result.json().value(QStringLiteral("error")).toString(), error);
    }

    void bodiesUpTo32MiBAreTaken_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<int>("status");
        QTest::newRow("exactly 32 MiB") << wexo::relay::HttpRequestReader::kMaxBodyBytes << 200;
        QTest::newRow("one byte more") << wexo::relay::HttpRequestReader::kMaxBodyBytes + 1 << 413;
    }

    void bodiesUpTo32MiBAreTaken() {
        QFETCH(qsizetype, size);
        QFETCH(int, status);
        QCOMPARE(wexo::relay::HttpRequestReader::kMaxBodyBytes, 32 * 1024 * 1024);
        RelayHarness h(withDelay(0));
        QVERIFY(h.start());
        const QString image = QString::fromLatin1(QByteArray(23 * 1024 * 1024, '\0').toBase64());
        QByteArray body = relayQuestion(QStringLiteral("big"), image);
        QVERIFY(body.size() < size);
        body.append(size - body.size(), ' '); // white space after the object is still valid JSON
        const auto result = h.post(QStringLiteral("/"), body, RelayHarness::bearer(h.signIn().access));
        QCOMPARE(result.status, status);
        if (status == 200)
            QVERIFY(result.body.contains("that are not a PNG"));
    }

    void failNextCallFault() {
        RelayHarness h(withDelay(0));
        QVERIFY(h.start());
        const QString token = h.signIn().access;
        QCOMPARE(h.post(QStringLiteral("/_dev/faults"), R"({"failNextStatus":503})").status, 200);
        QCOMPARE(h.post(QStringLiteral("/"), relayQuestion(QStringLiteral("hi")), RelayHarness::bearer(token))
                     .status,
                 503);
        QCOMPARE(h.post(QStringLiteral("/"), relayQuestion(QStringLiteral("hi")), RelayHarness::bearer(token))
                     .status,
                 200);
    }

    void cutFault() {
        RelayHarness h(withDelay(0));
        QVERIFY(h.start());
        const QString token = h.signIn().access;
        QCOMPARE(h.post(QStringLiteral("/_dev/faults"), R"({"cutAfterDeltas":2})").status, 200);
        RelayReader* cut = askRelay(h, token, relayQuestion(QStringLiteral("hi")), this);
        QVERIFY(cut->waitForFinished());
        QCOMPARE(cut->status(), 200);
        // Qt's client may take the dropped connection for the end of the body; the missing chunked
        // terminator is checked on the wire in HttpLevelTest.
        QCOMPARE(cut->deltas().size(), 2);
        QVERIFY(!cut->completion());

        RelayReader* next = askRelay(h, token, relayQuestion(QStringLiteral("hi")), this);
        QVERIFY(next->waitForFinished());
        QCOMPARE(next->reply()->error(), QNetworkReply::NoError);
        QVERIFY(next->completion());
    }

    void stallFault() {
        RelayHarness h(withDelay(0));
        QVERIFY(h.start());
        const QString token = h.signIn().access;
        QCOMPARE(h.post(QStringLiteral("/_dev/faults"), R"({"stallAfterDeltas":1})").status, 200);
        RelayReader* stalled = askRelay(h, token, relayQuestion(QStringLiteral("hi")), this);
        QVERIFY(stalled->waitForDeltas(1));
        QTest::qWait(500); // an unstalled answer would be complete long before this
        QVERIFY(!stalled->reply()->isFinished());
        QCOMPARE(stalled->deltas().size(), 1);
        QVERIFY(!stalled->completion());
        stalled->reply()->abort();
    }

    void expireTokensFault() {
        RelayHarness h(withDelay(0));
        QVERIFY(h.start());
        const auto tokens = h.signIn();
        QCOMPARE(h.post(QStringLiteral("/_dev/faults"), R"({"expireTokens":true})").status, 200);
        QCOMPARE(h.post(QStringLiteral("/"), relayQuestion(QStringLiteral("hi")),
                        RelayHarness::bearer(tokens.access))
                     .status,
                 401);
        const auto refreshed = h.post(QStringLiteral("/api/auth/refresh"),
                                      json({{QStringLiteral("refresh_token"), tokens.refresh}}));
        QCOMPARE(refreshed.status, 200);
        const QString renewed = refreshed.json().value(QStringLiteral("access_token")).toString();
        QCOMPARE(
            h.post(QStringLiteral("/"), relayQuestion(QStringLiteral("hi")), RelayHarness::bearer(renewed))
                .status,
            200);
    }

    void badFaultRequestsAreRefused_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("unknown switch")
            << QByteArray("application/json") << QByteArray(R"({"explode":true})");
        QTest::newRow("success status")
            << QByteArray("application/json") << QByteArray(R"({"failNextStatus":200})");
        QTest::newRow("negative count")
            << QByteArray("application/json") << QByteArray(R"({"cutAfterDeltas":-1})");
        QTest::newRow("fractional count")
            << QByteArray("application/json") << QByteArray(R"({"cutAfterDeltas":1.5})");
        QTest::newRow("not json") << QByteArray("application/json") << QByteArray("cutAfterDeltas=1");
        // What a cross-site form could send: refused although the body is fine.
        QTest::newRow("plain text") << QByteArray("text/plain") << QByteArray(R"({"failNextStatus":500})");
    }

    void badFaultRequestsAreRefused() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        RelayHarness h(withDelay(0));
        QVERIFY(h.start());
        const int refusal = contentType == "application/json" ? 400 : 415;
        QCOMPARE(h.post(QStringLiteral("/_dev/faults"), body, {{"Content-Type", contentType}}).status,
                 refusal);
        // Nothing was switched on.
        QCOMPARE(h.post(QStringLiteral("/"), relayQuestion(QStringLiteral("hi")),
                        RelayHarness::bearer(h.signIn().access))
                     .status,
                 200);
    }
};

QTEST_GUILESS_MAIN(RelayTest)
#include "RelayTest.moc"
