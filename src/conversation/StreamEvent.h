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

// An element of a completed response's output. Messages carry content; other kinds (a reasoning
// model's reasoning, tool calls) name their type and may have none, which leaves content empty.
struct OutputMessage {
    QString id;
    std::optional<QString> type;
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
    // yields a description of why. Unknown members are ignored. The line is read as UTF-8 text
    // first, so a malformed byte becomes U+FFFD instead of spoiling the line.
    static std::variant<StreamEvent, QString> decode(const QByteArray& line);
};

} // namespace wexo
