#pragma once

#include "AiClientProtocol.h"
#include "ChatThread.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace wexo {

class ScreenshotStore;

// One chat: the question being typed, the conversation, and whether a reply is under way.
// Sends a question with the newest unsent screenshot to its reply source, streams the reply
// into the last thread, chains follow-ups through the relay's response id, and reports usage
// events. Main thread only.
class ScreenshotChatViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString messageText READ messageText WRITE setMessageText NOTIFY messageTextChanged)
    Q_PROPERTY(QList<wexo::ChatThread> messages READ messages NOTIFY messagesChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)

public:
    // store: where the screenshot to send comes from.
    ScreenshotChatViewModel(std::shared_ptr<AiClientProtocol> aiClient, ScreenshotStore& store,
                            QObject* parent = nullptr);
    ~ScreenshotChatViewModel() override;

    ScreenshotStore& screenshotStore() const { return m_store; }
    const QString& messageText() const { return m_messageText; }
    void setMessageText(const QString& text);
    const QList<ChatThread>& messages() const { return m_messages; }
    bool isLoading() const { return m_isLoading; }

    // Sends messageText, unless it is empty or a reply is under way. Returns at once; the
    // reply arrives in the last thread and isLoading turns false when it has ended.
    void sendMessage();
    // Ends the running reply, if any, keeping what it had shown so far as the last word.
    void stopStreaming();
    // Stops, then empties the conversation and the input.
    void startNewChat();

    // The text by which a message's length is counted in usage events.
    static QString measureText(const ChatMessage& message);
    // The length in user-perceived characters (extended grapheme clusters).
    static qint64 perceivedLength(const QString& text);

signals:
    void messageTextChanged();
    void messagesChanged();
    void isLoadingChanged();

private:
    struct Reply;

    void streamResponse(const std::shared_ptr<Reply>& reply, const QString& question,
                        const std::optional<QString>& image, const std::optional<QString>& previousResponseId,
                        double startTime);
    // Queues a reply update as its own main-thread job; it does nothing once the reply was stopped.
    void schedule(const std::shared_ptr<Reply>& reply, std::function<void()> job);
    void setLastResponse(const ChatMessage& message);
    void finishResponse(double startTime);
    void setLoading(bool loading);

    std::shared_ptr<AiClientProtocol> m_aiClient;
    ScreenshotStore& m_store;
    QString m_messageText;
    QList<ChatThread> m_messages;
    bool m_isLoading = false;
    // The latest reply; it stays after it ended and is cleared only by stopStreaming().
    std::shared_ptr<Reply> m_currentReply;
};

} // namespace wexo
