/*
 * Checks the contract a reply source keeps, using FakeAiClient as the offline source: error texts,
 * the fixed placeholder, how a prompt is cut into word chunks after the placeholder, the wait
 * before delivery, cancellation and response ids. A prompt goes in through sendPrompt with a chunk
 * handler and an outcome handler. Chunks arrive later on the event loop, followed by exactly one
 * outcome that holds a response id string on success. The returned PromptCall lets the caller
 * cancel, after which neither more chunks nor the outcome arrive.
 */
#include "conversation/FakeAiClient.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace wexo;

Q_DECLARE_METATYPE(wexo::ScreenshotPromptError)

namespace {

// Collects what the handlers deliver; outcomes counts calls so that a second outcome for one
// prompt would be caught.
struct Received {
    QStringList chunks;
    std::optional<PromptOutcome> outcome;
    int outcomes = 0;
};

// The handlers capture received by reference, so it must outlive the call until its outcome
// arrives or the call is cancelled. No image and no previous response id are sent.
std::shared_ptr<PromptCall> send(AiClientProtocol& client, const QString& prompt, Received& received) {
    return client.sendPrompt(
        prompt, std::nullopt, std::nullopt,
        [&received](const QString& chunk) { received.chunks.append(chunk); },
        [&received](const PromptOutcome& outcome) {
            received.outcome = outcome;
            ++received.outcomes;
        });
}

} // namespace

class ReplyContractTest : public QObject {
    Q_OBJECT

private slots:
    void errorTexts_data() {
        QTest::addColumn<ScreenshotPromptError>("error");
        QTest::addColumn<QString>("text");
        using E = ScreenshotPromptError;
        QTest::newRow("401") << E::failedResponse(401)
                             << QStringLiteral("Server responded with status code: 401");
        // A zero status is still formatted as a number, not given its own wording.
        QTest::newRow("status 0") << E::failedResponse(0)
                                  << QStringLiteral("Server responded with status code: 0");
        QTest::newRow("streaming") << E::streamingFailed(QStringLiteral("Failed to read from stream: closed"))
                                   << QStringLiteral("Streaming failed: Failed to read from stream: closed");
        QTest::newRow("json")
            << E::jsonParsingFailed(QStringLiteral("Failed to serialize request payload: x"))
            << QStringLiteral("JSON parsing failed: Failed to serialize request payload: x");
        QTest::newRow("network") << E::networkError(QNetworkReply::ConnectionRefusedError,
                                                    QStringLiteral("Connection refused"))
                                 << QStringLiteral("Network error: Connection refused");
        QTest::newRow("missing key") << E::missingAPIKey()
                                     << QStringLiteral("Something went wrong. Please sign in again.");
        QTest::newRow("missing id, no full stop")
            << E::missingResponseId() << QStringLiteral("Unknown server error. Please try again later");
    }

    void errorTexts() {
        QFETCH(ScreenshotPromptError, error);
        QFETCH(QString, text);
        QCOMPARE(error.errorDescription(), text);
    }

    void placeholderIsExact() {
        // 1246 characters, which the end-to-end test later adds to the 4 of "abc " to get 1250.
        QCOMPARE(FakeAiClient::placeholder.size(), 1246);
        QVERIFY(FakeAiClient::placeholder.startsWith(QStringLiteral("Lorem ipsum dolor sit amet, ")));
        QVERIFY(FakeAiClient::placeholder.endsWith(QStringLiteral("ut eget magna.: ")));
    }

    void offlineChunks_data() {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QStringList>("tail"); // the chunks after the placeholder's 187 words
        // A prompt is split on spaces and each word gets one trailing space; runs of spaces and
        // padding yield no empty chunks, and tabs and newlines do not split.
        QTest::newRow("abc") << QStringLiteral("abc") << QStringList{QStringLiteral("abc ")};
        QTest::newRow("empty") << QString() << QStringList{};
        QTest::newRow("two spaces") << QStringLiteral("a  b")
                                    << QStringList{QStringLiteral("a "), QStringLiteral("b ")};
        QTest::newRow("padded") << QStringLiteral("  x  ") << QStringList{QStringLiteral("x ")};
        QTest::newRow("tab and newline stay inside words")
            << QStringLiteral("a\tb c\nd") << QStringList{QStringLiteral("a\tb "), QStringLiteral("c\nd ")};
    }

    void offlineChunks() {
        QFETCH(QString, prompt);
        QFETCH(QStringList, tail);
        // A 10 ms wait keeps the rows fast.
        FakeAiClient client(std::chrono::milliseconds(10));
        Received received;
        auto call = send(client, prompt, received);
        // Nothing is delivered synchronously inside sendPrompt.
        QVERIFY(received.chunks.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return received.outcomes > 0; }));
        QCOMPARE(received.outcomes, 1);
        // 187 placeholder chunks, index 186 being its last word, followed by the tail of the
        // prompt's words.
        QCOMPARE(received.chunks.size(), 187 + tail.size());
        QCOMPARE(received.chunks[186], QStringLiteral("magna.: "));
        QCOMPARE(received.chunks.mid(187), tail);
        // Every chunk ends in a single space and holds at least one other character, so no chunk
        // is only a separator.
        for (const QString& chunk : received.chunks)
            QVERIFY(chunk.endsWith(QLatin1Char(' ')) && chunk.size() > 1);
        if (prompt == QStringLiteral("abc"))
            QCOMPARE(received.chunks.join(QString()), FakeAiClient::placeholder + QStringLiteral("abc "));
        QVERIFY(std::holds_alternative<QString>(*received.outcome));
        QVERIFY(call->isFinished());
    }

    // The default client waits about two seconds; the 1990 ms floor allows 10 ms of timer slack,
    // and a 100 ms ticker must fire at least 10 times, which a blocking sleep would prevent.
    void offlineWaitsTwoSecondsOnTheEventLoop() {
        FakeAiClient client;
        Received received;
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(100);
        QElapsedTimer clock;
        clock.start();
        auto call = send(client, QStringLiteral("abc"), received);
        QVERIFY(QTest::qWaitFor([&] { return received.outcomes > 0; }, 5000));
        QVERIFY2(clock.elapsed() >= 1990, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(ticks >= 10); // the loop kept running during the wait
        // 187 placeholder chunks plus one for "abc" gives 188.
        QCOMPARE(received.chunks.size(), 188);
    }

    // The cancel lands 100 ms into a 300 ms wait, and the further 500 ms passes the point where
    // delivery would have begun, yet nothing arrives.
    void cancellingInsideTheWaitDeliversNothing() {
        FakeAiClient client(std::chrono::milliseconds(300));
        Received received;
        auto call = send(client, QStringLiteral("abc"), received);
        QTest::qWait(100);
        call->cancel();
        QVERIFY(call->isCancelled());
        QTest::qWait(500);
        QVERIFY(received.chunks.isEmpty());
        QCOMPARE(received.outcomes, 0);
    }

    void cancellingFromAChunkStopsTheRest() {
        FakeAiClient client(std::chrono::milliseconds(10));
        QStringList chunks;
        int outcomes = 0;
        std::shared_ptr<PromptCall> call;
        // The chunk handler reads call by reference; this works only because chunks arrive after
        // sendPrompt has returned and call has been assigned.
        call = client.sendPrompt(
            QStringLiteral("abc"), std::nullopt, std::nullopt,
            [&](const QString& chunk) {
                chunks.append(chunk);
                // Cancelling from inside the third chunk stops all later chunks and the outcome
                // within the 200 ms wait.
                if (chunks.size() == 3)
                    call->cancel();
            },
            [&](const PromptOutcome&) { ++outcomes; });
        QTest::qWait(200);
        QCOMPARE(chunks.size(), 3);
        QCOMPARE(outcomes, 0);
    }

    // Two prompts run at once; each success outcome must be a distinct 36-character upper-case
    // UUID.
    void idsAreFreshUpperCaseUuids() {
        FakeAiClient client(std::chrono::milliseconds(1));
        Received first, second;
        auto a = send(client, QStringLiteral("a"), first);
        auto b = send(client, QStringLiteral("b"), second);
        QVERIFY(QTest::qWaitFor([&] { return first.outcomes && second.outcomes; }));
        const QString idA = std::get<QString>(*first.outcome);
        const QString idB = std::get<QString>(*second.outcome);
        const QRegularExpression uuid(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        QVERIFY(uuid.match(idA).hasMatch());
        QVERIFY(uuid.match(idB).hasMatch());
        QCOMPARE(idA.size(), 36);
        QVERIFY(idA != idB);
    }
};

QTEST_GUILESS_MAIN(ReplyContractTest)
#include "ReplyContractTest.moc"
