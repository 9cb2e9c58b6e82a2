#pragma once

#include "EventStreamReader.h"
#include "UpstreamKind.h"

#include <QJsonObject>
#include <QString>

namespace wexo::relay {

// What an upstream's events say, by its kind: the answer's text piece by piece
// (choices[0].delta.content of chat completions until "data: [DONE]", or the
// "response.output_text.delta" events of the Responses API until "response.completed"), and
// whether it finished or failed. Events after the end are ignored.
class UpstreamDecoder {
public:
    enum class State { Reading, Finished, Failed };

    explicit UpstreamDecoder(UpstreamKind kind);

    // Takes one event; returns the text it adds to the answer (empty for none).
    QString take(const EventStreamReader::Event& event);
    // The stream ended after its last event: an answer without its end mark has failed.
    void end();

    State state() const { return m_state; }
    // Why it failed, in the upstream's words where it gave any.
    const QString& failure() const { return m_failure; }
    // The upstream's id of its answer (Responses API), once finished.
    const QString& upstreamId() const { return m_upstreamId; }
    // The token counts the upstream reported, if it did.
    const QJsonObject& usage() const { return m_usage; }

private:
    QString takeChatCompletion(const QJsonObject& event);
    QString takeResponsesEvent(const QString& type, const QJsonObject& event);
    void fail(const QString& message);

    UpstreamKind m_kind;
    State m_state = State::Reading;
    QString m_failure;
    QString m_upstreamId;
    QJsonObject m_usage;
    bool m_sawEnd = false; // chat completions: a choice with a finish reason
};

} // namespace wexo::relay
