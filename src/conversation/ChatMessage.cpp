/*
 * Builds chat messages through named constructors, each passing through the private constructor,
 * which gives every new message a fresh random id. A reply is never edited in place: streamedReply
 * keeps the stream's start time across updates, completedReply copies the message it is given and
 * only adds the response id, and stoppedReply rebuilds the same fields under a new id.
 */
#include "ChatMessage.h"

#include <QCoreApplication>

#include <chrono>

namespace wexo {

ChatMessage::ChatMessage(std::optional<QString> responseId, Content content, double timestamp,
                         bool hasScreenshot, bool isUser)
    : id(QUuid::createUuid())
    , responseId(std::move(responseId))
    , content(std::move(content))
    , timestamp(timestamp)
    , hasScreenshot(hasScreenshot)
    , isUser(isUser) {}

double ChatMessage::now() {
    using namespace std::chrono;
    // duration<double> keeps the fraction of a second, so a time 1.5 s after the epoch gives 1.5
    // rather than 1.
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

ChatMessage ChatMessage::screenshot(const QImage& capture) {
    QImage copy = capture;
    // Only downscales: a 100x80 capture is kept as is, while a 1920x1080 one becomes 160x90,
    // fitted inside 160x160 with its aspect ratio kept.
    if (capture.width() > screenshotDisplaySize || capture.height() > screenshotDisplaySize)
        copy = capture.scaled(screenshotDisplaySize, screenshotDisplaySize, Qt::KeepAspectRatio,
                              Qt::SmoothTransformation);
    // Unlike the other constructors, a screenshot message starts with a response id of its own: a
    // random UUID, uppercased, without braces.
    QString responseId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return ChatMessage(std::move(responseId), Content::image(std::make_shared<const QImage>(std::move(copy))),
                       now(), true, true);
}

ChatMessage ChatMessage::question(const QString& text) {
    return ChatMessage(std::nullopt, Content::text(text), now(), false, true);
}

ChatMessage ChatMessage::replyPlaceholder() {
    return ChatMessage(std::nullopt, Content::text({}), now(), false, false);
}

ChatMessage ChatMessage::streamedReply(const QString& textSoFar, double streamStart, bool hasScreenshot) {
    return ChatMessage(std::nullopt, Content::text(textSoFar), streamStart, hasScreenshot, false);
}

ChatMessage ChatMessage::completedReply(const ChatMessage& underConstruction, const QString& responseId) {
    // A plain copy, so the completed reply keeps the id, content and timestamp of the message
    // under construction.
    ChatMessage reply = underConstruction;
    reply.responseId = responseId;
    return reply;
}

ChatMessage ChatMessage::errorReply(const QString& errorDescription) {
    return ChatMessage(
        std::nullopt,
        Content::error(QCoreApplication::translate("ChatMessage", "Streaming failed: ") + errorDescription),
        now(), false, false);
}

ChatMessage ChatMessage::stoppedReply(const ChatMessage& reply) {
    // Going through the private constructor is what gives the stopped reply a new id; all other
    // fields are kept.
    return ChatMessage(reply.responseId, reply.content, reply.timestamp, reply.hasScreenshot, false);
}

} // namespace wexo
