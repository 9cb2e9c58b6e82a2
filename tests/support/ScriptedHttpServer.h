#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

#include <optional>

class QTcpSocket;

namespace wexo::test {

// A loopback HTTP/1.1 server whose answers a test scripts byte by byte. Each request takes
// the next scripted response in order (404 once the script runs out) and is recorded as
// received. Every response closes its connection.
class ScriptedHttpServer : public QObject {
    Q_OBJECT
public:
    using Header = QPair<QByteArray, QByteArray>;

    struct Piece {
        QByteArray bytes;
        int delayMs = 0; // wait before sending these bytes
    };

    struct Response {
        int status = 200;
        QByteArray reason = "OK";
        QList<Header> headers;
        QList<Piece> body;
        // Close the connection after this many body pieces, before the body is complete.
        std::optional<int> closeAfterPieces;
        // Send the head (without a length) and the pieces, then neither finish nor close.
        bool stall = false;
        // Announce the body's length; without it the body ends when the connection closes.
        bool contentLength = true;

        static Response json(const QByteArray& body, int status = 200);
        static Response lines(const QList<QByteArray>& lines, int delayMs = 0);
    };

    struct Request {
        QByteArray method;
        QByteArray path; // with the query, as sent
        QList<Header> headers;
        QByteArray body;

        QByteArray header(const QByteArray& name) const; // case-insensitive; empty when absent
        bool hasHeader(const QByteArray& name) const;
    };

    explicit ScriptedHttpServer(QObject* parent = nullptr);

    // Listens on 127.0.0.1 on a free port.
    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    QUrl url(const QString& path = QStringLiteral("/")) const;

    void enqueue(const Response& response);
    const QList<Request>& requests() const { return m_requests; }
    // Lets go of the requests recorded so far, for a long-lived server.
    void forgetRequests() { m_requests.clear(); }
    // Spins the event loop until n requests have arrived or the timeout passed.
    bool waitForRequests(int n, int timeoutMs = 5000);

signals:
    void requestReceived(const wexo::test::ScriptedHttpServer::Request& request);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void respond(QTcpSocket* socket);
    void sendPiece(QTcpSocket* socket, Response response, int index);

    QTcpServer m_server;
    QList<Response> m_script;
    QList<Request> m_requests;
};

} // namespace wexo::test
