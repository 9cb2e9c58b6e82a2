#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace wexo::relay {

// One answered question. Turns link back to the one they follow, which makes a conversation.
struct ConversationTurn {
    QString id;         // the response id handed to the client
    QString previousId; // empty for the first turn
    int number = 1;
    QString prompt;
    QString image; // Base64 PNG as received, empty without an image
    QString output;
    QString upstreamId; // the upstream's own response id, when it gives one

    QJsonObject toJson() const;
    static std::optional<ConversationTurn> fromJson(const QJsonObject& object);
};

} // namespace wexo::relay
