/*
 * Converts a turn to and from a flat JSON object, rejecting objects whose required fields are
 * missing or have the wrong type.
 */
#include "ConversationTurn.h"

namespace wexo::relay {

QJsonObject ConversationTurn::toJson() const {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("previousResponseId"), previousId},
            {QStringLiteral("turn"), number},
            {QStringLiteral("prompt"), prompt},
            {QStringLiteral("image"), image},
            {QStringLiteral("output"), output},
            {QStringLiteral("upstreamId"), upstreamId}};
}

std::optional<ConversationTurn> ConversationTurn::fromJson(const QJsonObject& object) {
    // These five must be JSON strings, empty ones included; a missing or non-string one rejects
    // the whole object.
    const QStringList texts{QStringLiteral("id"), QStringLiteral("previousResponseId"),
                            QStringLiteral("prompt"), QStringLiteral("image"), QStringLiteral("output")};
    for (const QString& key : texts)
        if (!object.value(key).isString())
            return std::nullopt;
    const QJsonValue number = object.value(QStringLiteral("turn"));
    // turn must be a number of at least 1 and id non-empty; for example turn 0 or an empty id give
    // nullopt.
    if (!number.isDouble() || number.toInt() < 1 || object.value(QStringLiteral("id")).toString().isEmpty())
        return std::nullopt;
    // upstreamId is not checked: a missing or non-string value becomes an empty string.
    return ConversationTurn{object.value(QStringLiteral("id")).toString(),
                            object.value(QStringLiteral("previousResponseId")).toString(),
                            number.toInt(),
                            object.value(QStringLiteral("prompt")).toString(),
                            object.value(QStringLiteral("image")).toString(),
                            object.value(QStringLiteral("output")).toString(),
                            object.value(QStringLiteral("upstreamId")).toString()};
}

} // namespace wexo::relay
