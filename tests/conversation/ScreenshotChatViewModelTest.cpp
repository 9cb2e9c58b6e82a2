/*
 * Drives ScreenshotChatViewModel against ScriptedClient, a reply source whose calls the test
 * finishes by hand, and checks the threads it builds, the prompts it sends, its loading state,
 * usage events and captured errors. Chunks and outcomes from a call do not change the model inside
 * the callback; the model applies them through queued jobs, so tests spin the event loop with
 * runQueuedJobs or qWaitFor before checking. Analytics and crash reporting are process-wide
 * singletons whose signals initTestCase records into m_events and m_captures. Before each slot,
 * init clears the shared screenshot store and builds a fresh client and model, and cleanup
 * destroys the model and lets the remaining queued work run.
 */
#include "conversation/ScreenshotChatViewModel.h"
#include "capture/ScreenshotStore.h"
#include "conversation/FakeAiClient.h"
#include "core/AnalyticsClient.h"
#include "core/CrashReporter.h"

#include <QSignalSpy>
#include <QTest>

using namespace wexo;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(wexo::ScreenshotPromptError)

namespace {

// A reply source the test drives by hand through the calls it hands out.
class ScriptedClient : public AiClientProtocol {
public:
    // One entry per prompt, holding the call so the test can later deliver chunks to it, finish it
    // or check whether it was cancelled.
    struct Sent {
        QString prompt;
        std::optional<QString> image;
        std::optional<QString> previousResponseId;
        std::shared_ptr<PromptCall> call;
    };
    QList<Sent> sent;

    // Only records and returns the call; every chunk and outcome comes from the test.
    std::shared_ptr<PromptCall> sendPrompt(const QString& prompt, const std::optional<QString>& image,
                                           const std::optional<QString>& previousResponseId,
                                           PromptCall::ChunkHandler onChunk,
                                           PromptCall::OutcomeHandler onOutcome) override {
        auto call = std::make_shared<PromptCall>(std::move(onChunk), std::move(onOutcome));
        sent.append({prompt, image, previousResponseId, call});
        return call;
    }
};

struct Event {
    QString name;
    QVariantMap properties;
};

QImage filledImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

} // namespace

class ScreenshotChatViewModelTest : public QObject {
    Q_OBJECT

    std::shared_ptr<ScriptedClient> m_client;
    // Reset in cleanup, and replaced by an offline-client model in one slot.
    std::unique_ptr<ScreenshotChatViewModel> m_vm;
    QList<Event> m_events; // usage events of the view model, in order
    // Error type names reported to the crash reporter, in order.
    QStringList m_captures;

    // Sends a question and waits until the reply source has it.
    bool ask(const QString& question) {
        // Sending can be asynchronous while a screenshot is encoded, so this waits for the
        // client's list to grow; it returns false if nothing arrives within qWaitFor's default
        // timeout.
        const qsizetype before = m_client->sent.size();
        m_vm->setMessageText(question);
        m_vm->sendMessage();
        return QTest::qWaitFor([&] { return m_client->sent.size() > before; });
    }
    // Valid only after at least one prompt has reached the client.
    PromptCall& call() { return *m_client->sent.last().call; }
    const ChatMessage& lastReply() const { return m_vm->messages().constLast().aiResponse; }
    QStringList eventNames() const {
        QStringList names;
        for (const Event& e : m_events)
            names.append(e.name);
        return names;
    }
    // Searches newest first and returns nullptr when no event of that name exists, so slots can
    // assert that an event is absent.
    const Event* lastEvent(const QString& name) const {
        for (auto it = m_events.crbegin(); it != m_events.crend(); ++it)
            if (it->name == name)
                return &*it;
        return nullptr;
    }
    // Runs the queued reply updates.
    static void runQueuedJobs() { QTest::qWait(20); }

    // Completes a question with the given chunks and response id.
    bool answer(const QString& question, const QStringList& chunks, const QString& responseId) {
        if (!ask(question))
            return false;
        for (const QString& chunk : chunks)
            call().deliverChunk(chunk);
        call().finish(responseId);
        // Completion is applied through the queue, so the model is idle only after its job has
        // run.
        return QTest::qWaitFor([this] { return !m_vm->isLoading(); });
    }

private slots:
    void initTestCase() {
        // Connected once for the whole run because the singletons outlive each slot's model.
        connect(&AnalyticsClient::shared(), &AnalyticsClient::tracked, this,
                [this](const QString& name, const QVariantMap& properties) {
                    m_events.append({name, properties});
                });
        connect(&CrashReporter::shared(), &CrashReporter::errorCaptured, this,
                [this](const QString& type, const QString&) { m_captures.append(type); });
    }

    void init() {
        // Clears any screenshot left by an earlier slot, so only slots that set one see one.
        ScreenshotStore::shared().setNewScreenshot(std::nullopt);
        m_client = std::make_shared<ScriptedClient>();
        m_vm = std::make_unique<ScreenshotChatViewModel>(m_client, ScreenshotStore::shared());
        m_events.clear();
        m_captures.clear();
    }

    void cleanup() {
        m_vm.reset();
        runQueuedJobs();
    }

    void emptyInputDoesNothing() {
        // With empty text, nothing is sent, no thread or event is created and loading stays off.
        m_vm->sendMessage();
        runQueuedJobs();
        QVERIFY(m_vm->messages().isEmpty());
        QVERIFY(!m_vm->isLoading());
        QVERIFY(m_client->sent.isEmpty());
        QVERIFY(m_events.isEmpty());
    }

    // Text made only of spaces is not treated as empty: it is sent verbatim, the field is cleared,
    // loading changes once and one Message Sent event reports a length of 3 and no screenshot.
    void spacesAreSentAsTyped() {
        QSignalSpy loading(m_vm.get(), &ScreenshotChatViewModel::isLoadingChanged);
        QVERIFY(ask(u"   "_s));
        QCOMPARE(m_client->sent.last().prompt, u"   "_s);
        QVERIFY(!m_client->sent.last().image);
        QVERIFY(!m_client->sent.last().previousResponseId);
        QCOMPARE(m_vm->messageText(), QString());
        QVERIFY(m_vm->isLoading());
        QCOMPARE(loading.size(), 1);
        QCOMPARE(eventNames(), QStringList{u"Message Sent"_s});
        QCOMPARE(m_events.at(0).properties.value(u"message_length"_s).toLongLong(), 3);
        QCOMPARE(m_events.at(0).properties.value(u"has_screenshot"_s).toBool(), false);
        const ChatThread& thread = m_vm->messages().constLast();
        QVERIFY(!thread.image);
        QCOMPARE(thread.userMessage.content, Content::text(u"   "_s));
        QVERIFY(thread.userMessage.isUser);
        QCOMPARE(thread.aiResponse.content, Content::text(QString()));
    }

    void sendWhileLoadingIsIgnored() {
        QVERIFY(ask(u"first"_s));
        // A second send while the first is loading is dropped, and its text stays in the field.
        m_vm->setMessageText(u"second"_s);
        m_vm->sendMessage();
        runQueuedJobs();
        QCOMPARE(m_client->sent.size(), 1);
        QCOMPARE(m_vm->messages().size(), 1);
        QCOMPARE(m_vm->messageText(), u"second"_s);
        QCOMPARE(eventNames(), QStringList{u"Message Sent"_s});
    }

    void screenshotIsAttachedOnce() {
        const QImage capture = filledImage(640, 400);
        // A 640x400 capture should be sent once as base64 PNG, marked processed, and shown in the
        // thread as a 160x100 copy (a quarter of each side).
        ScreenshotStore::shared().setNewScreenshot(ScreenshotItem(capture));

        QVERIFY(answer(u"what is this?"_s, {u"A "_s, u"screen"_s}, u"resp_1"_s));
        QCOMPARE(m_client->sent.at(0).image, ScreenshotItem::encodeBase64Png(capture));
        QVERIFY(ScreenshotStore::shared().newScreenshot()->isProcessed());
        const ChatThread first = m_vm->messages().at(0);
        QVERIFY(first.image);
        QVERIFY(first.image->isUser && first.image->hasScreenshot);
        QCOMPARE(first.image->responseId->size(), 36);
        QCOMPARE(first.image->content.imageValue()->size(), QSize(160, 100)); // not the full frame
        QVERIFY(!first.userMessage.hasScreenshot);
        QVERIFY(first.aiResponse.hasScreenshot);
        QCOMPARE(m_events.at(0).properties.value(u"has_screenshot"_s).toBool(), true);

        QVERIFY(answer(u"and now?"_s, {u"Same"_s}, u"resp_2"_s));
        QVERIFY(!m_client->sent.at(1).image);
        QVERIFY(!m_vm->messages().at(1).image);
        // The second question carries no image, but replies still report a screenshot while the
        // store holds one.
        QVERIFY(m_vm->messages().at(1).aiResponse.hasScreenshot); // the store still holds one
        QCOMPARE(lastEvent(u"Message Sent"_s)->properties.value(u"has_screenshot"_s).toBool(), true);
    }

    void repliesStreamThroughQueuedUpdates() {
        QList<ChatMessage> shown; // every reply the conversation held, in order
        // Records the last reply on each change, giving the placeholder, two chunk updates and the
        // completion in order.
        connect(m_vm.get(), &ScreenshotChatViewModel::messagesChanged, this,
                [&] { shown.append(m_vm->messages().constLast().aiResponse); });
        QVERIFY(ask(u"hi"_s));
        call().deliverChunk(u"Hel"_s);
        QCOMPARE(lastReply().content, Content::text(QString())); // not applied inside the callback
        call().deliverChunk(u"lo \U0001F44B"_s);
        call().finish(u"resp_1"_s);
        QVERIFY(m_vm->isLoading());
        QVERIFY(QTest::qWaitFor([this] { return !m_vm->isLoading(); }));

        QCOMPARE(shown.size(), 4); // placeholder, two pieces, completed
        QCOMPARE(shown.at(1).content, Content::text(u"Hel"_s));
        QCOMPARE(shown.at(2).content, Content::text(u"Hello \U0001F44B"_s));
        // Each chunk update replaces the reply with a new id but the same timestamp; the
        // completion keeps the id and adds the response id.
        QVERIFY(shown.at(1).id != shown.at(2).id);
        QCOMPARE(shown.at(1).timestamp, shown.at(2).timestamp);
        QVERIFY(!shown.at(2).responseId);
        QCOMPARE(shown.at(3).id, shown.at(2).id);
        QCOMPARE(shown.at(3).content, shown.at(2).content);
        QCOMPARE(shown.at(3).responseId, u"resp_1"_s);
        QVERIFY(!shown.at(3).isUser && !shown.at(3).hasScreenshot);

        QCOMPARE(eventNames(), (QStringList{u"Message Sent"_s, u"AI Response Received"_s}));
        const QVariantMap received = m_events.at(1).properties;
        // "Hello " is 6 characters and the waving hand counts as 1, giving 7.
        QCOMPARE(received.value(u"response_length"_s).toLongLong(), 7);
        QCOMPARE(received.value(u"streaming_duration"_s).typeId(), QMetaType::Double);
        QVERIFY(received.value(u"streaming_duration"_s).toDouble() >= 0);
    }

    void replyWithoutTextCompletesEmpty() {
        // A call finished with no chunks leaves empty text, still gains the response id and
        // reports length 0.
        QVERIFY(answer(u"q"_s, {}, u"resp_9"_s));
        QCOMPARE(lastReply().content, Content::text(QString()));
        QCOMPARE(lastReply().responseId, u"resp_9"_s);
        QCOMPARE(lastEvent(u"AI Response Received"_s)->properties.value(u"response_length"_s).toLongLong(),
                 0);
    }

    void followUpChaining_data() {
        QTest::addColumn<QString>("ending"); // how the first reply ends
        QTest::addColumn<QString>("previousId");
        // Only a completed reply supplies the next previous id; a failure or a stop before
        // completion leaves none, and stopping after completion keeps resp_1.
        QTest::newRow("completed") << u"completed"_s << u"resp_1"_s;
        QTest::newRow("failed") << u"failed"_s << QString();
        QTest::newRow("stopped while streaming") << u"stopped"_s << QString();
        QTest::newRow("stopped after completing") << u"completed then stopped"_s << u"resp_1"_s;
    }

    void followUpChaining() {
        QFETCH(QString, ending);
        QFETCH(QString, previousId);
        QVERIFY(ask(u"first"_s));
        QVERIFY(!m_client->sent.at(0).previousResponseId);
        call().deliverChunk(u"part"_s);
        if (ending == u"failed")
            call().finish(ScreenshotPromptError::missingResponseId());
        else if (ending != u"stopped")
            call().finish(u"resp_1"_s);
        // Lets the completion or failure be applied before the stop, so the stop sees the reply's
        // final state.
        runQueuedJobs();
        if (ending.contains(u"stopped"))
            m_vm->stopStreaming();
        QVERIFY(ask(u"second"_s));
        QCOMPARE(m_client->sent.at(1).previousResponseId,
                 previousId.isNull() ? std::nullopt : std::optional(previousId));
    }

    // After a completed reply, whatever ends the replies in between, the next question goes on
    // from the latest completed one; only a new chat starts a new chain.
    void followUpAfterFailuresCarriesTheLatestCompletedId_data() {
        QTest::addColumn<QStringList>("endings"); // of the replies after the first, completed one
        QTest::addColumn<QString>("previousId");
        QTest::newRow("a 503") << QStringList{u"503"_s} << u"resp_1"_s;
        QTest::newRow("stopped while streaming") << QStringList{u"stopped"_s} << u"resp_1"_s;
        QTest::newRow("a 503, then stopped") << QStringList{u"503"_s, u"stopped"_s} << u"resp_1"_s;
        QTest::newRow("a 503, then completed") << QStringList{u"503"_s, u"resp_2"_s} << u"resp_2"_s;
        QTest::newRow("completed, then a 503") << QStringList{u"resp_2"_s, u"503"_s} << u"resp_2"_s;
        QTest::newRow("a new chat") << QStringList{u"new chat"_s} << QString();
        QTest::newRow("a new chat, then a 503") << QStringList{u"new chat"_s, u"503"_s} << QString();
    }

    void followUpAfterFailuresCarriesTheLatestCompletedId() {
        QFETCH(QStringList, endings);
        QFETCH(QString, previousId);
        QVERIFY(answer(u"first"_s, {u"one"_s}, u"resp_1"_s));
        for (const QString& ending : endings) {
            if (ending == u"new chat") {
                // A new chat drops the chain, so no later reply in the row restores the old id
                // unless it completes itself.
                m_vm->startNewChat();
                continue;
            }
            QVERIFY(ask(u"again"_s));
            call().deliverChunk(u"part"_s);
            if (ending == u"stopped")
                m_vm->stopStreaming();
            else if (ending == u"503")
                call().finish(ScreenshotPromptError::failedResponse(503));
            else
                call().finish(ending);
            QVERIFY(QTest::qWaitFor([this] { return !m_vm->isLoading(); }));
        }
        QVERIFY(ask(u"last"_s));
        QCOMPARE(m_client->sent.last().previousResponseId,
                 previousId.isNull() ? std::nullopt : std::optional(previousId));
    }

    // Stopping clears loading at once with one change signal, cancels the call, and replaces the
    // reply with a new-id copy of "partial" that keeps the timestamp; partial_length is 7.
    void stopKeepsThePartialReply() {
        QVERIFY(ask(u"q"_s));
        call().deliverChunk(u"par"_s);
        call().deliverChunk(u"tial"_s);
        runQueuedJobs();
        const ChatMessage before = lastReply();
        QSignalSpy loading(m_vm.get(), &ScreenshotChatViewModel::isLoadingChanged);
        m_vm->stopStreaming();
        QVERIFY(!m_vm->isLoading());
        QCOMPARE(loading.size(), 1);
        QVERIFY(call().isCancelled());
        QCOMPARE(lastReply().content, Content::text(u"partial"_s));
        QVERIFY(lastReply().id != before.id);
        QCOMPARE(lastReply().timestamp, before.timestamp);
        QVERIFY(!lastReply().responseId);
        QCOMPARE(lastEvent(u"Streaming Stopped"_s)->properties.value(u"partial_length"_s).toLongLong(), 7);

        const ChatMessage stopped = lastReply();
        call().deliverChunk(u" more"_s);
        call().finish(u"resp_late"_s);
        runQueuedJobs();
        // Chunks and a completion arriving after the stop leave the stopped reply unchanged and
        // record no received event.
        QCOMPARE(lastReply(), stopped);
        QVERIFY(!lastEvent(u"AI Response Received"_s));
    }

    void stopDropsUpdatesAlreadyQueued_data() {
        QTest::addColumn<bool>("ended"); // the reply had ended, its updates still queued
        QTest::newRow("more text queued") << false;
        QTest::newRow("completion queued") << true;
    }

    // A chunk, and in one row the completion too, is queued before the stop; running the queue
    // afterwards must not overwrite the stopped reply.
    void stopDropsUpdatesAlreadyQueued() {
        QFETCH(bool, ended);
        QVERIFY(ask(u"q"_s));
        call().deliverChunk(u"shown"_s);
        runQueuedJobs();
        call().deliverChunk(u" queued"_s);
        if (ended)
            call().finish(u"resp_1"_s);
        m_vm->stopStreaming(); // before the queued updates ran
        const ChatMessage stopped = lastReply();
        runQueuedJobs();
        QCOMPARE(lastReply(), stopped); // the stopped reply stays the last word
        QCOMPARE(lastReply().content, Content::text(u"shown"_s));
        QVERIFY(!m_vm->isLoading());
        QVERIFY(!lastEvent(u"AI Response Received"_s));
    }

    void stopWhileTheScreenshotIsEncodedSendsNothing() {
        // A 1920x1080 capture is used for a stop right after sending; the store item ends up
        // processed but the client never gets the prompt, even after 500 ms.
        ScreenshotStore::shared().setNewScreenshot(ScreenshotItem(filledImage(1920, 1080)));
        m_vm->setMessageText(u"q"_s);
        m_vm->sendMessage();
        m_vm->stopStreaming();
        QTest::qWait(500);
        QVERIFY(m_client->sent.isEmpty());
        QVERIFY(ScreenshotStore::shared().newScreenshot()->isProcessed());
    }

    void newChat_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("events"); // after those of the state itself
        // An empty chat reports only New Chat Started; idle and streaming chats report Streaming
        // Stopped first.
        QTest::newRow("empty") << u"empty"_s << QStringList{u"New Chat Started"_s};
        QTest::newRow("idle") << u"idle"_s << QStringList{u"Streaming Stopped"_s, u"New Chat Started"_s};
        QTest::newRow("streaming") << u"streaming"_s
                                   << QStringList{u"Streaming Stopped"_s, u"New Chat Started"_s};
    }

    void newChat() {
        QFETCH(QString, state);
        QFETCH(QStringList, events);
        if (state == u"idle")
            QVERIFY(answer(u"q"_s, {u"a"_s}, u"resp_1"_s));
        if (state == u"streaming") {
            QVERIFY(ask(u"q"_s));
            call().deliverChunk(u"queued"_s);
        }
        // The draft must be cleared by the new chat, along with the threads and the loading state.
        m_vm->setMessageText(u"draft"_s);
        const qsizetype before = m_events.size();
        m_vm->startNewChat();
        runQueuedJobs();
        QVERIFY(m_vm->messages().isEmpty());
        QCOMPARE(m_vm->messageText(), QString());
        QVERIFY(!m_vm->isLoading());
        QCOMPARE(eventNames().mid(before), events);
        if (state == u"streaming")
            QVERIFY(call().isCancelled());
        // Starting a new chat, even mid-stream, captures no error.
        QVERIFY(m_captures.isEmpty());
    }

    void failures_data() {
        QTest::addColumn<ScreenshotPromptError>("error");
        using E = ScreenshotPromptError;
        QTest::newRow("401") << E::failedResponse(401);
        QTest::newRow("network") << E::networkError(QNetworkReply::ConnectionRefusedError,
                                                    u"Connection refused"_s);
        QTest::newRow("stream") << E::streamingFailed(u"Failed to read from stream: closed"_s);
        QTest::newRow("token") << E::missingAPIKey();
        QTest::newRow("no id") << E::missingResponseId();
    }

    // A failure replaces the partial text with Error content "Streaming failed: " plus the
    // description, without a response id or flags. It captures "ScreenshotPromptError." plus the
    // case name, and measures the length on "[error] " plus that text.
    void failures() {
        QFETCH(ScreenshotPromptError, error);
        QVERIFY(ask(u"q"_s));
        call().deliverChunk(u"partial"_s);
        call().finish(error);
        QVERIFY(QTest::qWaitFor([this] { return !m_vm->isLoading(); }));
        const QString text = u"Streaming failed: "_s + error.errorDescription();
        QCOMPARE(lastReply().content, Content::error(text));
        QVERIFY(!lastReply().responseId && !lastReply().hasScreenshot && !lastReply().isUser);
        QCOMPARE(m_captures, QStringList{u"ScreenshotPromptError."_s + error.caseName()});
        QCOMPARE(lastEvent(u"AI Response Received"_s)->properties.value(u"response_length"_s).toLongLong(),
                 ScreenshotChatViewModel::perceivedLength(u"[error] "_s + text));
    }

    void measuring_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("length");
        QTest::newRow("ascii") << u"abc"_s << qint64(3);
        QTest::newRow("empty") << QString() << qint64(0);
        // Lengths count what a reader sees as one character: a base letter with a combining accent
        // is 1, a flag pair is 1, a family joined by zero-width joiners is 1, and CRLF is one
        // unit, so "a\r\nb" is 3.
        QTest::newRow("combining accent") << u"e\u0301"_s << qint64(1);
        QTest::newRow("flag") << u"\U0001F1E9\U0001F1EA"_s << qint64(1);
        QTest::newRow("family") << u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s << qint64(1);
        QTest::newRow("CRLF") << u"a\r\nb"_s << qint64(3);
        // The skin-tone modifier joins the hand into one character, and "!" adds a second.
        QTest::newRow("emoji with skin tone") << u"\U0001F44B\U0001F3FD!"_s << qint64(2);
    }

    void measuring() {
        QFETCH(QString, text);
        QFETCH(qint64, length);
        QCOMPARE(ScreenshotChatViewModel::perceivedLength(text), length);
    }

    void measureTextOfEachContent() {
        // Text is measured as written, an image as "[image]", and an error with an "[error] "
        // prefix.
        QCOMPARE(ScreenshotChatViewModel::measureText(ChatMessage::question(u"hi"_s)), u"hi"_s);
        QCOMPARE(ScreenshotChatViewModel::measureText(ChatMessage::screenshot(filledImage(4, 4))),
                 u"[image]"_s);
        QCOMPARE(ScreenshotChatViewModel::measureText(ChatMessage::errorReply(u"x"_s)),
                 u"[error] Streaming failed: x"_s);
    }

    void offlineClientEndToEnd() {
        // With the offline client at 10 ms, the reply is the placeholder plus "abc ", the id has
        // 36 characters and the length is 1246 + 4 = 1250.
        m_vm = std::make_unique<ScreenshotChatViewModel>(
            std::make_shared<FakeAiClient>(std::chrono::milliseconds(10)), ScreenshotStore::shared());
        m_vm->setMessageText(u"abc"_s);
        m_vm->sendMessage();
        QVERIFY(QTest::qWaitFor([this] { return !m_vm->isLoading(); }));
        QCOMPARE(lastReply().content, Content::text(FakeAiClient::placeholder + u"abc "_s));
        QCOMPARE(lastReply().responseId->size(), 36);
        QCOMPARE(lastEvent(u"AI Response Received"_s)->properties.value(u"response_length"_s).toLongLong(),
                 1250);
    }

    void propertiesAreObservable() {
        QSignalSpy text(m_vm.get(), &ScreenshotChatViewModel::messageTextChanged);
        // Setting the property through the meta-object must succeed and emit one change, and
        // isLoading and messages must be readable the same way.
        QVERIFY(m_vm->setProperty("messageText", u"typed"_s));
        QCOMPARE(m_vm->messageText(), u"typed"_s);
        QCOMPARE(text.size(), 1);
        m_vm->sendMessage();
        QCOMPARE(m_vm->property("isLoading").toBool(), true);
        QCOMPARE(m_vm->property("messages").value<QList<ChatThread>>().size(), 1);
    }

    void destroyingTheModelMidReplyCancelsIt() {
        QVERIFY(ask(u"q"_s));
        const std::shared_ptr<PromptCall> running = m_client->sent.last().call;
        // Destroying the model mid-reply cancels its call, and a chunk delivered afterwards plus
        // the queued work it leaves must reach no model.
        m_vm.reset();
        QVERIFY(running->isCancelled());
        running->deliverChunk(u"late"_s); // dropped, no model to reach
        runQueuedJobs();
    }
};

// Runs the slots under a non-GUI application, and the .moc include supplies the meta-object code
// for the class declared in this .cpp.
QTEST_GUILESS_MAIN(ScreenshotChatViewModelTest)
#include "ScreenshotChatViewModelTest.moc"
