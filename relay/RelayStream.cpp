/*
 * Sends one relay answer as newline-delimited JSON over an HttpResponse. Every event takes the
 * next sequence number, starting at 0 and shared by all event types. The calls run as begin, then
 * any mix of delta and keepAlive, then complete. m_halted stops all further output once the
 * connection closes, a fault switch fires or the completion has been sent.
 */
#include "RelayStream.h"

#include "HttpResponse.h"
#include "Random.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace wexo::relay {

RelayStream::RelayStream(HttpResponse* response, const QString& responseId, StreamFaults faults)
    : QObject(response)
    , m_response(response)
    , m_responseId(responseId)
    , m_itemId(QStringLiteral("msg_") + randomToken(18))
    , m_faults(faults) {
    // When the response closes from the other side the stream halts, so the producer's next delta
    // returns false.
    connect(response, &HttpResponse::closed, this, [this] { m_halted = true; });
}

void RelayStream::writeEvent(const QString& type, QJsonObject fields) {
    fields.insert(QStringLiteral("type"), type);
    fields.insert(QStringLiteral("sequence_number"), m_sequence++);
    // Compact JSON followed by a newline keeps each event on a line of its own.
    m_response->writeChunk(QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n');
}

void RelayStream::begin() {
    m_begun = true;
    m_response->beginStream(200, "application/x-ndjson");
    writeEvent(
        QStringLiteral("response.created"),
        {{QStringLiteral("response"), QJsonObject{{QStringLiteral("id"), m_responseId},
                                                  {QStringLiteral("status"), QStringLiteral("in_progress")},
                                                  {QStringLiteral("output"), QJsonArray()}}}});
    // Checked at zero deltas, so a fault set to 0 fires right after response.created.
    haltIfDue();
}

bool RelayStream::delta(const QString& text) {
    if (m_halted)
        return false;
    // Text is collected before the event goes out, so that complete can carry the whole answer.
    m_text += text;
    ++m_deltas;
    writeEvent(QStringLiteral("response.output_text.delta"), {{QStringLiteral("item_id"), m_itemId},
                                                              {QStringLiteral("output_index"), 0},
                                                              {QStringLiteral("content_index"), 0},
                                                              {QStringLiteral("delta"), text}});
    haltIfDue();
    return !m_halted;
}

void RelayStream::keepAlive() {
    // Nothing is sent before begin, because the stream has not been opened on the response yet.
    if (!m_begun || m_halted)
        return;
    writeEvent(
        QStringLiteral("response.in_progress"),
        {{QStringLiteral("response"), QJsonObject{{QStringLiteral("id"), m_responseId},
                                                  {QStringLiteral("status"), QStringLiteral("in_progress")},
                                                  {QStringLiteral("output"), QJsonArray()}}}});
}

bool RelayStream::complete() {
    if (m_halted)
        return false;
    const QJsonObject message{{QStringLiteral("id"), m_itemId},
                              {QStringLiteral("type"), QStringLiteral("message")},
                              {QStringLiteral("role"), QStringLiteral("assistant")},
                              {QStringLiteral("content"),
                               QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("output_text")},
                                                      {QStringLiteral("text"), m_text}}}}};
    writeEvent(
        QStringLiteral("response.completed"),
        {{QStringLiteral("response"), QJsonObject{{QStringLiteral("id"), m_responseId},
                                                  {QStringLiteral("status"), QStringLiteral("completed")},
                                                  {QStringLiteral("output"), QJsonArray{message}}}}});
    m_response->endStream();
    // Halting after the completion makes any later delta or complete return false.
    m_halted = true;
    return true;
}

void RelayStream::haltIfDue() {
    // An empty optional never equals a count. Cut is tested first, so when both switches name the
    // same count the connection is dropped rather than stalled. Example: cutAfterDeltas=2 aborts
    // right after the second delta event goes out.
    if (m_faults.cutAfterDeltas == m_deltas) {
        m_halted = true;
        m_response->abort();
    } else if (m_faults.stallAfterDeltas == m_deltas) {
        // A stall only stops the writing; the connection stays open until the client gives up.
        m_halted = true;
    }
}

} // namespace wexo::relay
