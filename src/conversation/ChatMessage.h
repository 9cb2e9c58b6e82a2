#pragma once

#include "Content.h"

#include <QImage>
#include <QString>
#include <QUuid>

#include <optional>

namespace wexo {

// One message of a thread. Messages are values that are never edited: a reply changes by
// building a new message with one of the named constructors below.
class ChatMessage {
public:
    // The largest side of the copy a screenshot message keeps: twice the largest thumbnail the
    // chat draws, so the full frame is not pinned by the conversation.
    static constexpr int screenshotDisplaySize = 160;

    // A screenshot attached to a question. Keeps a display-sized copy of the capture.
    static ChatMessage screenshot(const QImage& capture);
    // The user's question, exactly as typed.
    static ChatMessage question(const QString& text);
    // The empty reply a new thread starts with.
    static ChatMessage replyPlaceholder();
    // The reply holding all text received so far; streamStart is when its stream began.
    static ChatMessage streamedReply(const QString& textSoFar, double streamStart, bool hasScreenshot);
    // The reply under construction, finished with the relay's response id.
    static ChatMessage completedReply(const ChatMessage& underConstruction, const QString& responseId);
    // A failed reply: "Streaming failed: " followed by the error's description.
    static ChatMessage errorReply(const QString& errorDescription);
    // A copy under a new id of the reply the user stopped.
    static ChatMessage stoppedReply(const ChatMessage& reply);

    QUuid id;
    std::optional<QString> responseId;
    Content content;
    double timestamp; // seconds since 1970-01-01 UTC
    bool hasScreenshot;
    bool isUser;

    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;

    // The current time in seconds since 1970, as message timestamps hold it.
    static double now();

private:
    ChatMessage(std::optional<QString> responseId, Content content, double timestamp, bool hasScreenshot,
                bool isUser);
};

} // namespace wexo
