#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace wexo {

// The records nested in a relay stream event. Optional members may be absent or null.
struct OutputText {
    QString type;
    std::optional<QString> text;
};

struct OutputMessage {
    QString id;
    QList<OutputText> content;
};

struct ResponseObject {
    QString id;
    std::optional<QList<OutputMessage>> output;
};

struct OutputItem {
    QString id;
    QString type;
    std::optional<QString> status;
    std::optional<QList<OutputText>> content;
};

struct ContentPart {
    QString type;
    std::optional<QString> text;
};

// One line of the relay's reply stream: a JSON object describing one event.
struct StreamEvent {
    QString type;
    qint64 sequenceNumber = 0;
    std::optional<ResponseObject> response;
    std::optional<OutputItem> item;
    std::optional<ContentPart> part;
    std::optional<QString> delta;
    std::optional<QString> text;
    std::optional<QString> itemID;
    std::optional<qint64> outputIndex;
    std::optional<qint64> contentIndex;

    // Decodes one line strictly: a missing required member, or a member of the wrong JSON type
    // anywhere in the object (nested records included), makes the whole line undecodable and
    // yields a description of why. Unknown members are ignored.
    static std::variant<StreamEvent, QString> decode(const QByteArray& line);
};

} // namespace wexo
