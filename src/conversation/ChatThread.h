#pragma once

#include "ChatMessage.h"

#include <QUuid>

#include <optional>

namespace wexo {

// One exchange of the conversation: an optional screenshot, the question and the reply.
struct ChatThread {
    ChatThread(std::optional<ChatMessage> image, ChatMessage userMessage)
        : id(QUuid::createUuid())
        , image(std::move(image))
        , userMessage(std::move(userMessage))
        , aiResponse(ChatMessage::replyPlaceholder()) {}

    QUuid id;
    std::optional<ChatMessage> image;
    ChatMessage userMessage;
    ChatMessage aiResponse;

    friend bool operator==(const ChatThread&, const ChatThread&) = default;
};

} // namespace wexo
