#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>

class QTcpSocket;

namespace wexo::relay {

// The answer side of one connection. Every answer closes the connection afterwards. A whole
// answer carries a Content-Length; a stream is sent chunked, so that a stream cut short is
// seen by the client as broken rather than complete. Lives as a child of its socket: anything
// that should end with the connection (timers, upstream calls) is parented to it.
class HttpResponse : public QObject {
    Q_OBJECT
public:
    using Header = QPair<QByteArray, QByteArray>;

    explicit HttpResponse(QTcpSocket* socket);

    void send(int status, const QByteArray& contentType, const QByteArray& body,
              const QList<Header>& extraHeaders = {});
    void sendJson(int status, const QJsonObject& body, const QList<Header>& extraHeaders = {});
    // {"error": code, "message": message}
    void sendError(int status, const QString& code, const QString& message);

    void beginStream(int status, const QByteArray& contentType);
    // Sends one chunk and pushes it onto the wire at once.
    void writeChunk(const QByteArray& data);
    void endStream();
    // Drops the connection without finishing the answer.
    void abort();

    bool isStarted() const { return m_started; }
    bool isConnected() const;

    static QByteArray reasonPhrase(int status);
    // A whole answer, framed by its Content-Length, that closes the connection after it.
    static QByteArray whole(int status, const QByteArray& contentType, const QByteArray& body,
                            const QList<Header>& extraHeaders = {});

signals:
    // The client went away or the answer was completed and the connection closed.
    void closed();

private:
    static QByteArray head(int status, const QList<Header>& headers);

    QPointer<QTcpSocket> m_socket;
    bool m_started = false;
};

} // namespace wexo::relay
