/*
 * Reads one event at a time according to the upstream kind, returning answer text and moving from
 * Reading to Finished or Failed. Once it leaves Reading, take returns empty for every event. Chat
 * completions text is choices[0].delta.content; the stream ends with [DONE], or at end() after a
 * finish reason was seen. Responses text comes from "response.output_text.delta" events;
 * "response.completed" or "response.incomplete" end it and carry the id and usage. JSON that does
 * not parse, a non-object, or an error event makes it fail.
 */
#include "UpstreamDecoder.h"

#include "UpstreamFailure.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace wexo::relay {

UpstreamDecoder::UpstreamDecoder(UpstreamKind kind)
    : m_kind(kind) {}

QString UpstreamDecoder::take(const EventStreamReader::Event& event) {
    if (m_state != State::Reading || event.data.isEmpty())
        return {}; // an empty event carries nothing, like a keep-alive
    // [DONE] is tested before parsing because it is not JSON.
    if (m_kind == UpstreamKind::ChatCompletions && event.data == "[DONE]") {
        m_state = State::Finished;
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(event.data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // Only the first 200 bytes are quoted, to keep the message short; UpstreamCall masks it
        // afterwards.
        fail(QStringLiteral("undecodable upstream event: ") + QString::fromUtf8(event.data.left(200)));
        return {};
    }
    const QJsonObject object = document.object();
    if (m_kind == UpstreamKind::ChatCompletions)
        return takeChatCompletion(object);
    // The name from the event's "event:" line takes precedence; without one, the JSON "type" field
    // names it.
    return takeResponsesEvent(event.name.isEmpty() ? object.value(QStringLiteral("type")).toString()
                                                   : QString::fromUtf8(event.name),
                              object);
}

void UpstreamDecoder::end() {
    if (m_state != State::Reading)
        return;
    if (m_kind == UpstreamKind::ChatCompletions && m_sawEnd)
        m_state = State::Finished; // some servers end with a finish reason but no [DONE]
    else
        fail(QStringLiteral("the upstream stream ended before the answer was complete"));
}

QString UpstreamDecoder::takeChatCompletion(const QJsonObject& event) {
    if (event.contains(QStringLiteral("error"))) {
        fail(UpstreamFailure::messageFromBody(QJsonDocument(event).toJson()));
        return {};
    }
    // With include_usage the counts arrive in a last chunk whose choices are empty, so that chunk
    // adds no text.
    if (event.value(QStringLiteral("usage")).isObject())
        m_usage = event.value(QStringLiteral("usage")).toObject();
    // Missing or empty choices give an empty object here, so no text and no finish reason.
    const QJsonObject choice = event.value(QStringLiteral("choices")).toArray().at(0).toObject();
    if (choice.value(QStringLiteral("finish_reason")).isString())
        m_sawEnd = true;
    const QJsonValue content =
        choice.value(QStringLiteral("delta")).toObject().value(QStringLiteral("content"));
    // A null or non-string content, as in a role-only or finishing chunk, yields empty text.
    return content.toString();
}

QString UpstreamDecoder::takeResponsesEvent(const QString& type, const QJsonObject& event) {
    const QJsonObject response = event.value(QStringLiteral("response")).toObject();
    if (type == QLatin1String("response.output_text.delta"))
        return event.value(QStringLiteral("delta")).toString();
    // An incomplete response is treated as finished: the text so far is the answer, and its id and
    // usage are kept.
    if (type == QLatin1String("response.completed") || type == QLatin1String("response.incomplete")) {
        m_upstreamId = response.value(QStringLiteral("id")).toString();
        m_usage = response.value(QStringLiteral("usage")).toObject();
        m_state = State::Finished;
    } else if (type == QLatin1String("response.failed")) {
        // An empty message falls back to the generic text in fail.
        fail(response.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString());
    } else if (type == QLatin1String("error")) {
        fail(UpstreamFailure::messageFromBody(QJsonDocument(event).toJson()));
    }
    return {};
}

void UpstreamDecoder::fail(const QString& message) {
    m_state = State::Failed;
    m_failure =
        message.isEmpty() ? QStringLiteral("the upstream reported a failure without saying why") : message;
}

} // namespace wexo::relay
