/*
 * Decodes one line of the relay's reply stream into a StreamEvent, with every member's JSON type
 * checked. decode parses the bytes, then one Reader reads the top-level members and passes the
 * nested "response", "item" and "part" objects to decodeResponse, decodeItem and decodePart, which
 * read their arrays through Reader::list. Each read carries a dotted path such as
 * "response.output[2].content[0].type", so a problem can be reported with its location. Decoding
 * always runs to the end; the Reader keeps only the first problem, and decode returns that text
 * instead of the event.
 */
#include "StreamEvent.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace wexo {

namespace {

// Reads members with their types checked. The first problem is kept as the error; once there
// is one, the values read are meaningless and the caller discards them.
class Reader {
public:
    // Stays empty while every read has matched; fail sets it once and never overwrites it.
    std::optional<QString> error;

    // The member's value, or none when it is absent or null (a required one then fails).
    std::optional<QJsonValue> member(const QJsonObject& object, const QString& path, const QString& key,
                                     bool required) {
        const QJsonValue value = object.value(key);
        // An absent key gives Undefined; an explicit null is treated the same, so {"delta": null}
        // leaves delta empty.
        if (!value.isUndefined() && !value.isNull())
            return value;
        if (required)
            fail(QStringLiteral("missing required key \"%1\"").arg(join(path, key)));
        return std::nullopt;
    }

    std::optional<QString> string(const QJsonObject& object, const QString& path, const QString& key,
                                  bool required = false) {
        const auto value = member(object, path, key, required);
        if (!value)
            return std::nullopt;
        // A wrong type is recorded, but a converted value is still returned so reading can go on;
        // the recorded error discards the whole event anyway.
        if (!value->isString())
            fail(QStringLiteral("expected a string at \"%1\"").arg(join(path, key)));
        return value->toString();
    }

    std::optional<qint64> integer(const QJsonObject& object, const QString& path, const QString& key,
                                  bool required = false) {
        const auto value = member(object, path, key, required);
        if (!value)
            return std::nullopt;
        // toInteger() takes integral doubles within range; two defaults tell a failure apart.
        if (!value->isDouble() || value->toInteger(0) != value->toInteger(1))
            fail(QStringLiteral("expected a 64-bit integer at \"%1\"").arg(join(path, key)));
        // E.g. 3.0 gives 3 for both defaults and passes, while 1.5 gives 0 and 1 and fails; after
        // a failure the value returned here is never used.
        return value->toInteger();
    }

    std::optional<QJsonObject> object(const QJsonObject& object, const QString& path, const QString& key) {
        const auto value = member(object, path, key, false);
        if (!value)
            return std::nullopt;
        // A non-object gives an empty object, whose required keys would also fail, but only this
        // first error is kept.
        if (!value->isObject())
            fail(QStringLiteral("expected an object at \"%1\"").arg(join(path, key)));
        return value->toObject();
    }

    // An array whose elements are all objects, each read by decodeElement(object, path).
    template <typename F>
    auto list(const QJsonObject& object, const QString& path, const QString& key, bool required,
              F decodeElement) -> std::optional<QList<decltype(decodeElement(QJsonObject(), QString()))>> {
        const auto value = member(object, path, key, required);
        if (!value)
            return std::nullopt;
        const QString arrayPath = join(path, key);
        if (!value->isArray())
            fail(QStringLiteral("expected an array at \"%1\"").arg(arrayPath));
        QList<decltype(decodeElement(QJsonObject(), QString()))> result;
        const QJsonArray array = value->toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            // Element paths look like "response.output[1]", and every element adds one entry, even
            // one that failed.
            const QString elementPath = QStringLiteral("%1[%2]").arg(arrayPath).arg(i);
            if (!array.at(i).isObject())
                fail(QStringLiteral("expected an object at \"%1\"").arg(elementPath));
            result.append(decodeElement(array.at(i).toObject(), elementPath));
        }
        return result;
    }

private:
    void fail(const QString& description) {
        if (!error)
            error = description;
    }

    // The root path is empty, so join("", "type") is "type" while join("response", "id") is
    // "response.id".
    static QString join(const QString& path, const QString& key) {
        return path.isEmpty() ? key : path + QLatin1Char('.') + key;
    }
};

OutputText decodeOutputText(Reader& r, const QJsonObject& o, const QString& path) {
    return {r.string(o, path, QStringLiteral("type"), true).value_or(QString()),
            r.string(o, path, QStringLiteral("text"))};
}

OutputMessage decodeOutputMessage(Reader& r, const QJsonObject& o, const QString& path) {
    OutputMessage message;
    message.id = r.string(o, path, QStringLiteral("id"), true).value_or(QString());
    message.type = r.string(o, path, QStringLiteral("type"));
    // Content is required only when type is absent or "message": {"id":"r1","type":"reasoning"}
    // decodes with empty content, while {"id":"m1"} with no content fails as missing
    // "response.output[0].content".
    const bool isMessage = !message.type || *message.type == u"message";
    message.content =
        r.list(o, path, QStringLiteral("content"), isMessage, [&r](const QJsonObject& e, const QString& p) {
             return decodeOutputText(r, e, p);
         }).value_or(QList<OutputText>());
    return message;
}

ResponseObject decodeResponse(Reader& r, const QJsonObject& o, const QString& path) {
    ResponseObject response;
    response.id = r.string(o, path, QStringLiteral("id"), true).value_or(QString());
    // Unlike message content, an absent output stays none instead of becoming an empty list.
    response.output =
        r.list(o, path, QStringLiteral("output"), false,
               [&r](const QJsonObject& e, const QString& p) { return decodeOutputMessage(r, e, p); });
    return response;
}

// id and type are required; status and content stay none when absent.
OutputItem decodeItem(Reader& r, const QJsonObject& o, const QString& path) {
    OutputItem item;
    item.id = r.string(o, path, QStringLiteral("id"), true).value_or(QString());
    item.type = r.string(o, path, QStringLiteral("type"), true).value_or(QString());
    item.status = r.string(o, path, QStringLiteral("status"));
    item.content = r.list(o, path, QStringLiteral("content"), false,
                          [&r](const QJsonObject& e, const QString& p) { return decodeOutputText(r, e, p); });
    return item;
}

ContentPart decodePart(Reader& r, const QJsonObject& o, const QString& path) {
    return {r.string(o, path, QStringLiteral("type"), true).value_or(QString()),
            r.string(o, path, QStringLiteral("text"))};
}

} // namespace

std::variant<StreamEvent, QString> StreamEvent::decode(const QByteArray& line) {
    QJsonParseError parseError;
    // Passing through QString replaces malformed UTF-8 before parsing; the raw bytes could instead
    // make fromJson reject the whole line.
    const QJsonDocument document = QJsonDocument::fromJson(QString::fromUtf8(line).toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return QStringLiteral("not valid JSON: %1 at offset %2")
            .arg(parseError.errorString())
            .arg(parseError.offset);
    // Valid JSON such as "[1]" or "3" parses but is not an event.
    if (!document.isObject())
        return QStringLiteral("expected a JSON object");

    const QJsonObject o = document.object();
    const QString root;
    Reader r;
    StreamEvent event;
    // The placeholders from value_or only matter when the read succeeded; on failure the event is
    // discarded below.
    event.type = r.string(o, root, QStringLiteral("type"), true).value_or(QString());
    event.sequenceNumber = r.integer(o, root, QStringLiteral("sequence_number"), true).value_or(0);
    // Each nested record is decoded only when present; a present member of the wrong type still
    // fails inside object().
    if (const auto response = r.object(o, root, QStringLiteral("response")))
        event.response = decodeResponse(r, *response, QStringLiteral("response"));
    if (const auto item = r.object(o, root, QStringLiteral("item")))
        event.item = decodeItem(r, *item, QStringLiteral("item"));
    if (const auto part = r.object(o, root, QStringLiteral("part")))
        event.part = decodePart(r, *part, QStringLiteral("part"));
    event.delta = r.string(o, root, QStringLiteral("delta"));
    event.text = r.string(o, root, QStringLiteral("text"));
    event.itemID = r.string(o, root, QStringLiteral("item_id"));
    event.outputIndex = r.integer(o, root, QStringLiteral("output_index"));
    event.contentIndex = r.integer(o, root, QStringLiteral("content_index"));
    // Checked once after every member is read, so the first problem in reading order wins: a
    // missing "type" is reported even if "delta" is also a number.
    if (r.error)
        return *r.error;
    return event;
}

} // namespace wexo
