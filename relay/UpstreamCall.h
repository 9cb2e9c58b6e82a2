#pragma once

#include "EventStreamReader.h"
#include "UpstreamDecoder.h"
#include "UpstreamFailure.h"
#include "UpstreamKind.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QNetworkReply;

namespace wexo::relay {

// One streaming upstream request in flight. Reads the server-sent events as they arrive and
// reports the answer's text piece by piece (UpstreamDecoder says what each kind's events mean).
// A stream that ends without its end mark, sends an event too large, or stays silent for
// idleTimeoutMs, has failed. Destroying the call aborts the request.
class UpstreamCall : public QObject {
    Q_OBJECT
public:
    // key: masked wherever the upstream's messages quote it.
    UpstreamCall(QNetworkReply* reply, UpstreamKind kind, QString key, int idleTimeoutMs, QObject* parent);
    ~UpstreamCall() override;

    // The upstream's id of its answer (Responses API), known once finished.
    const QString& upstreamId() const { return m_decoder.upstreamId(); }
    // The token counts the upstream reported with its last piece, if it did.
    const QJsonObject& usage() const { return m_decoder.usage(); }

signals:
    void started(); // the upstream answered 200; deltas follow
    void delta(const QString& text);
    // The upstream is at work but sent no answer text: reasoning, a keep-alive comment.
    void thinking();
    void finished();
    void failed(const wexo::relay::UpstreamFailure& failure);

private:
    void onReadyRead();
    void onFinished();
    void onIdle();
    bool checkStarted();
    void take(const QList<EventStreamReader::Event>& events);
    void finish();
    void fail(int status, const QString& message, bool timedOut = false);

    QPointer<QNetworkReply> m_reply;
    QString m_key;
    QTimer m_idle;
    EventStreamReader m_reader;
    UpstreamDecoder m_decoder;
    bool m_started = false;
    bool m_gaveText = false; // the last read added to the answer
    bool m_over = false;
};

} // namespace wexo::relay
