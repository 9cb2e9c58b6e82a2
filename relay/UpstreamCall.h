#pragma once

#include "UpstreamFailure.h"
#include "UpstreamKind.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QNetworkReply;

namespace wexo::relay {

// One streaming upstream request in flight. Reads the server-sent events as they arrive
// ("event:"/"data:" fields, each event ended by a blank line) and reports the answer's text
// piece by piece: choices[0].delta.content of chat completions until "data: [DONE]", or the
// "response.output_text.delta" events of the Responses API until "response.completed". A
// stream that ends without its end mark, or stays silent for idleTimeoutMs, has failed.
// Destroying the call aborts the request.
class UpstreamCall : public QObject {
    Q_OBJECT
public:
    // key: masked wherever the upstream's messages quote it.
    UpstreamCall(QNetworkReply* reply, UpstreamKind kind, QString key, int idleTimeoutMs, QObject* parent);
    ~UpstreamCall() override;

    // The upstream's id of its answer (Responses API), known once finished.
    const QString& upstreamId() const { return m_upstreamId; }
    // The token counts the upstream reported with its last piece, if it did.
    const QJsonObject& usage() const { return m_usage; }

signals:
    void started(); // the upstream answered 200; deltas follow
    void delta(const QString& text);
    void finished();
    void failed(const wexo::relay::UpstreamFailure& failure);

private:
    void onReadyRead();
    void onFinished();
    void onIdle();
    bool checkStarted();
    void consumeLines();
    void dispatchEvent();
    void handleChatCompletion(const QJsonObject& event);
    void handleResponsesEvent(const QString& type, const QJsonObject& event);
    void finish();
    void fail(int status, const QString& message, bool timedOut = false);

    QPointer<QNetworkReply> m_reply;
    UpstreamKind m_kind;
    QString m_key;
    QTimer m_idle;
    QByteArray m_buffer;
    QByteArray m_eventName;
    QByteArray m_data; // data lines of the event being read
    QString m_upstreamId;
    QJsonObject m_usage;
    bool m_started = false;
    bool m_sawEnd = false; // chat completions: a choice with a finish reason
    bool m_over = false;
};

} // namespace wexo::relay
