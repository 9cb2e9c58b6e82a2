#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

namespace wexo::relay {

class HttpResponse;

// What the fault switches do to the next stream: after that many deltas, drop the connection
// (cut) or send nothing more while keeping it open (stall).
struct StreamFaults {
    std::optional<int> cutAfterDeltas;
    std::optional<int> stallAfterDeltas;
};

// Writes one relay answer as JSON lines, each sent and flushed on its own: "response.created",
// "response.output_text.delta" per piece, "response.in_progress" to keep it alive, "response.completed" with
// the whole text. A child of its response, so it ends with the connection.
class RelayStream : public QObject {
    Q_OBJECT
public:
    RelayStream(HttpResponse* response, const QString& responseId, StreamFaults faults);

    void begin();
    // false once the stream is halted (cut, stalled or gone): the producer should stop.
    bool delta(const QString& text);
    // Shows the client the answer is still under way ("response.in_progress", which carries no
    // text), so that its idle timeout does not end a long reasoning phase.
    void keepAlive();
    // true when the completion went out.
    bool complete();

    bool isBegun() const { return m_begun; }
    const QString& text() const { return m_text; }

private:
    void writeEvent(const QString& type, QJsonObject fields);
    void haltIfDue();

    HttpResponse* m_response;
    QString m_responseId;
    QString m_itemId;
    StreamFaults m_faults;
    qint64 m_sequence = 0;
    int m_deltas = 0;
    QString m_text;
    bool m_begun = false;
    bool m_halted = false;
};

} // namespace wexo::relay
