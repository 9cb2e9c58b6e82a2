/*
 * Runs a chat. sendMessage appends a thread and asks the store for the pending image; its callback
 * calls streamResponse, which starts the reply source's call. The chunk and outcome handlers
 * update the shared Reply and queue each visible change through schedule, which drops a job once
 * its reply was stopped. m_currentReply links stopStreaming and the destructor to the running
 * call. Usage events go to analytics and reply errors to the crash reporter.
 */
#include "ScreenshotChatViewModel.h"

#include "capture/ScreenshotStore.h"
#include "core/AnalyticsManager.h"
#include "core/CrashReporter.h"

#include <QTextBoundaryFinder>

namespace wexo {

// The working state of one reply, shared by its update jobs and the handlers given to the
// reply source. The handlers hold it weakly: it owns the call that holds them.
struct ScreenshotChatViewModel::Reply {
    // Set only by stopStreaming; the image callback, the handlers and the queued jobs all check
    // it.
    bool stopped = false;
    // Null until streamResponse runs, for instance while the image is still being fetched.
    std::shared_ptr<PromptCall> call;
    QString text; // all text received so far
    // The latest streamed message, kept so that every chunk can reuse its timestamp and screenshot
    // flag.
    std::optional<ChatMessage> underConstruction;
};

ScreenshotChatViewModel::ScreenshotChatViewModel(std::shared_ptr<AiClientProtocol> aiClient,
                                                 ScreenshotStore& store, QObject* parent)
    : QObject(parent)
    , m_aiClient(std::move(aiClient))
    , m_store(store) {}

ScreenshotChatViewModel::~ScreenshotChatViewModel() {
    // The reply source must not call back into a destroyed model.
    if (m_currentReply && m_currentReply->call)
        m_currentReply->call->cancel();
}

void ScreenshotChatViewModel::setMessageText(const QString& text) {
    if (text == m_messageText)
        return;
    m_messageText = text;
    emit messageTextChanged();
}

void ScreenshotChatViewModel::sendMessage() {
    if (m_isLoading || m_messageText.isEmpty())
        return;
    setLoading(true);

    // The relay's conversation goes on from the latest reply it completed: a failed or stopped
    // reply since then never reached it, or left nothing to build on.
    std::optional<QString> previousResponseId;
    // Walks from the newest thread and stops at the first reply with a response id. With threads A
    // (completed as "r1") and then B (failed, no id), B gives nothing and A gives "r1".
    for (auto it = m_messages.crbegin(); it != m_messages.crend() && !previousResponseId; ++it)
        previousResponseId = it->aiResponse.responseId;
    const QString question = m_messageText;
    ScreenshotStore& store = m_store;
    // has_screenshot is true whenever the store holds a new screenshot, even one already
    // processed.
    AnalyticsManager::shared().track(QStringLiteral("Message Sent"),
                                     {{QStringLiteral("has_screenshot"), store.newScreenshot().has_value()},
                                      {QStringLiteral("message_length"), perceivedLength(question)}});
    setMessageText(QString());

    std::optional<ChatMessage> screenshotMessage;
    // A screenshot already sent with an earlier question is not attached again.
    if (store.newScreenshot() && !store.newScreenshot()->isProcessed())
        screenshotMessage = ChatMessage::screenshot(store.newScreenshot()->image());
    // Appended right away rather than as a queued job: every reply update is queued after this.
    m_messages.append(ChatThread(std::move(screenshotMessage), ChatMessage::question(question)));
    emit messagesChanged();

    const double startTime = ChatMessage::now();
    auto reply = std::make_shared<Reply>();
    m_currentReply = reply;
    // The request keeps the image the unsent screenshot has now, so it can be marked processed
    // at once: it is neither attached nor sent again.
    store.requestPendingImageBase64(this, [=, this](std::optional<QString> image) {
        if (!reply->stopped)
            streamResponse(reply, question, image, previousResponseId, startTime);
    });
    // Runs right after the request is made, possibly before its callback has run.
    store.markProcessed();
}

void ScreenshotChatViewModel::streamResponse(const std::shared_ptr<Reply>& reply, const QString& question,
                                             const std::optional<QString>& image,
                                             const std::optional<QString>& previousResponseId,
                                             double startTime) {
    // The reply's timestamp is when streaming began; startTime, taken at send time, also counts
    // the image fetch.
    reply->underConstruction =
        ChatMessage::streamedReply(QString(), ChatMessage::now(), m_store.newScreenshot().has_value());
    const std::weak_ptr<Reply> weak = reply;
    // Once the Reply is freed, lock() fails and late chunks are ignored.
    auto onChunk = [this, weak](const QString& chunk) {
        const std::shared_ptr<Reply> reply = weak.lock();
        if (!reply || reply->stopped)
            return;
        reply->text += chunk;
        reply->underConstruction = ChatMessage::streamedReply(
            reply->text, reply->underConstruction->timestamp, reply->underConstruction->hasScreenshot);
        // Each job carries a snapshot of the message at that moment. Jobs run in order, so the
        // last one shows the full text.
        schedule(reply, [this, message = *reply->underConstruction] { setLastResponse(message); });
    };
    auto onOutcome = [this, weak, startTime](const PromptOutcome& outcome) {
        const std::shared_ptr<Reply> reply = weak.lock();
        if (!reply || reply->stopped)
            return;
        if (const QString* responseId = std::get_if<QString>(&outcome)) {
            reply->underConstruction = ChatMessage::completedReply(*reply->underConstruction, *responseId);
            schedule(reply, [this, message = *reply->underConstruction] { setLastResponse(message); });
        } else {
            const auto& error = std::get<ScreenshotPromptError>(outcome);
            // The error reply replaces the text streamed so far.
            schedule(reply, [this, message = ChatMessage::errorReply(error.errorDescription())] {
                setLastResponse(message);
            });
            // Reported at once, while the error message only shows when its queued job runs.
            CrashReporter::shared().capture(QStringLiteral("ScreenshotPromptError.") + error.caseName(),
                                            error.errorDescription());
        }
        // After the last reply update, so the usage event measures the reply as it ended.
        schedule(reply, [this, startTime] { finishResponse(startTime); });
    };
    reply->call = m_aiClient->sendPrompt(question, image, previousResponseId, onChunk, onOutcome);
}

// The job is posted to this object's event queue, and posted events of a destroyed object are
// discarded with it. The job holds the reply strongly, so its stopped flag can still be checked
// when it runs.
void ScreenshotChatViewModel::schedule(const std::shared_ptr<Reply>& reply, std::function<void()> job) {
    QMetaObject::invokeMethod(
        this,
        [reply, job = std::move(job)] {
            if (!reply->stopped)
                job();
        },
        Qt::QueuedConnection);
}

void ScreenshotChatViewModel::setLastResponse(const ChatMessage& message) {
    // Updates always target the last thread; the check guards against an emptied conversation.
    if (m_messages.isEmpty())
        return;
    m_messages.last().aiResponse = message;
    emit messagesChanged();
}

void ScreenshotChatViewModel::finishResponse(double startTime) {
    // The loading flag is cleared even when there are no threads.
    setLoading(false);
    if (m_messages.isEmpty())
        return;
    AnalyticsManager::shared().trackAIResponse(
        perceivedLength(measureText(m_messages.constLast().aiResponse)), ChatMessage::now() - startTime);
}

void ScreenshotChatViewModel::stopStreaming() {
    if (m_currentReply) {
        // Set before the cancel, so any update already queued is dropped when it runs.
        m_currentReply->stopped = true;
        if (m_currentReply->call)
            m_currentReply->call->cancel();
        m_currentReply.reset();
    }
    // Also runs without a reply under way: an idle chat with threads still sends the event and
    // rebuilds its last reply.
    setLoading(false);
    if (m_messages.isEmpty())
        return;
    ChatMessage& last = m_messages.last().aiResponse;
    AnalyticsManager::shared().track(
        QStringLiteral("Streaming Stopped"),
        {{QStringLiteral("partial_length"), perceivedLength(measureText(last))}});
    // The response id is kept, so stopping after a completed reply leaves the follow-up chain
    // intact.
    last = ChatMessage::stoppedReply(last);
    emit messagesChanged();
}

void ScreenshotChatViewModel::startNewChat() {
    // Stopping first means that no queued update can write into the emptied list.
    stopStreaming();
    m_messages.clear();
    emit messagesChanged();
    setMessageText(QString());
    AnalyticsManager::shared().track(QStringLiteral("New Chat Started"));
}

QString ScreenshotChatViewModel::measureText(const ChatMessage& message) {
    switch (message.content.kind()) {
    case Content::Kind::Text:
        return message.content.textValue();
    case Content::Kind::Image:
        return QStringLiteral("[image]");
    case Content::Kind::Error:
        return QStringLiteral("[error] ") + message.content.textValue();
    }
    Q_UNREACHABLE();
}

qint64 ScreenshotChatViewModel::perceivedLength(const QString& text) {
    // A user-perceived character counts once: "e" followed by a combining acute accent is two
    // QChars but a length of 1, and an empty string gives 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 length = 0;
    while (finder.toNextBoundary() != -1)
        ++length;
    return length;
}

void ScreenshotChatViewModel::setLoading(bool loading) {
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

} // namespace wexo
