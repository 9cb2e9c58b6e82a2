/*
 * Writes HTTP/1.1 answers to one socket: send builds a whole answer framed by Content-Length and
 * closes the connection, while beginStream, writeChunk and endStream send a chunked body. send and
 * beginStream both check and set m_started, so a second head is never written. Every head carries
 * Connection: close, and closed is forwarded from the socket's disconnected signal. Each write
 * first checks isConnected, which also covers a socket already destroyed, through the QPointer.
 */
#include "HttpResponse.h"

#include <QJsonDocument>
#include <QTcpSocket>

namespace wexo::relay {

// The socket is the parent, so this object is deleted along with it.
HttpResponse::HttpResponse(QTcpSocket* socket)
    : QObject(socket)
    , m_socket(socket) {
    // closed fires both when the client leaves and after disconnectFromHost finishes an answer.
    connect(socket, &QTcpSocket::disconnected, this, &HttpResponse::closed);
}

QByteArray HttpResponse::reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 415:
        return "Unsupported Media Type";
    case 421:
        return "Misdirected Request";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    // Unlisted codes get a generic phrase rather than an empty one.
    default:
        return "Status";
    }
}

bool HttpResponse::isConnected() const {
    // The QPointer is null once the socket is destroyed.
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

QByteArray HttpResponse::head(int status, const QList<Header>& headers) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const Header& h : headers)
        head += h.first + ": " + h.second + "\r\n";
    // The blank line after Connection: close ends the head.
    return head + "Connection: close\r\n\r\n";
}

QByteArray HttpResponse::whole(int status, const QByteArray& contentType, const QByteArray& body,
                               const QList<Header>& extraHeaders) {
    QList<Header> headers = extraHeaders;
    // An empty type leaves Content-Type out; when given it comes first, and Content-Length always
    // comes last before Connection.
    if (!contentType.isEmpty())
        headers.prepend({"Content-Type", contentType});
    // For example, the body "{}" gives Content-Length: 2.
    headers.append({"Content-Length", QByteArray::number(body.size())});
    return head(status, headers) + body;
}

void HttpResponse::send(int status, const QByteArray& contentType, const QByteArray& body,
                        const QList<Header>& extraHeaders) {
    // A second answer, or one to a client that is gone, is dropped silently.
    if (m_started || !isConnected())
        return;
    m_started = true;
    m_socket->write(whole(status, contentType, body, extraHeaders));
    m_socket->disconnectFromHost(); // after the buffered bytes are written
}

void HttpResponse::sendJson(int status, const QJsonObject& body, const QList<Header>& extraHeaders) {
    send(status, "application/json", QJsonDocument(body).toJson(QJsonDocument::Compact), extraHeaders);
}

void HttpResponse::sendError(int status, const QString& code, const QString& message) {
    sendJson(status, {{QStringLiteral("error"), code}, {QStringLiteral("message"), message}});
}

void HttpResponse::beginStream(int status, const QByteArray& contentType) {
    if (m_started || !isConnected())
        return;
    m_started = true;
    m_socket->write(head(
        status,
        {{"Content-Type", contentType}, {"Cache-Control", "no-store"}, {"Transfer-Encoding", "chunked"}}));
    // Flushed so the client gets the head before any chunk.
    m_socket->flush();
}

void HttpResponse::writeChunk(const QByteArray& data) {
    // Empty data is skipped because a zero-size chunk would end the chunked body.
    if (!isConnected() || data.isEmpty())
        return;
    // The size is hexadecimal: 26 bytes go out as "1a".
    m_socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
    m_socket->flush();
}

void HttpResponse::endStream() {
    if (!isConnected())
        return;
    // The zero-size chunk and the blank line end the body before the connection closes.
    m_socket->write("0\r\n\r\n");
    m_socket->disconnectFromHost();
}

void HttpResponse::abort() {
    // abort drops the socket's unsent buffered bytes, so a chunked reader sees the body as
    // unfinished.
    if (m_socket)
        m_socket->abort();
}

} // namespace wexo::relay
