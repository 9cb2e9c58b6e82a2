#pragma once

#include "conversation/LineSplitter.h"
#include "conversation/StreamEvent.h"

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace wexo::test {

class RelayHarness;

// Reads a relay answer the way the application does: bytes as they arrive, cut into lines by
// LineSplitter, each line decoded by StreamEvent::decode.
class RelayReader : public QObject {
    Q_OBJECT
public:
    explicit RelayReader(QNetworkReply* reply);

    bool waitForFinished(int timeoutMs = 10000) const;
    bool waitForDeltas(int n, int timeoutMs = 10000) const;

    QNetworkReply* reply() const { return m_reply; }
    int status() const;
    const QList<StreamEvent>& events() const { return m_events; }
    const QStringList& decodeErrors() const { return m_decodeErrors; }
    QStringList deltas() const;
    QString deltaText() const { return deltas().join(QString()); }
    // The last "response.completed" event, if one arrived.
    std::optional<StreamEvent> completion() const;
    QString completionText() const;
    // Whether the reply was still open when the first delta had been decoded.
    bool firstDeltaArrivedBeforeTheEnd() const { return m_firstDeltaBeforeEnd; }

private:
    void read();

    QPointer<QNetworkReply> m_reply;
    LineSplitter m_splitter;
    QList<StreamEvent> m_events;
    QStringList m_decodeErrors;
    bool m_firstDeltaBeforeEnd = false;
};

// A relay request body: the prompt, and the image and previous response id when given.
QByteArray relayQuestion(const QString& prompt, const QString& image = {}, const QString& previousId = {});

// Posts body to the relay with the bearer token and reads the answer; owner keeps the reply.
RelayReader* askRelay(RelayHarness& server, const QString& token, const QByteArray& body, QObject* owner);

} // namespace wexo::test
