#include "HttpServer.h"

#include "HttpResponse.h"
#include "PeerOwner.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <optional>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcHttp, "wexo.relay.http", QtInfoMsg)

namespace wexo::relay {

namespace {

bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text) {
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

// The media type of a Content-Type value, lower-cased, without parameters.
QByteArray mediaType(const QByteArray& contentType) {
    const qsizetype semicolon = contentType.indexOf(';');
    return (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
}

QByteArray plainAnswer(int status, const QByteArray& text) {
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + HttpResponse::reasonPhrase(status) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
}

// Answers and closes. Whatever the client still sends is dropped unread (closing with unread
// bytes would reset the connection before the client reads the answer), for a short while.
void refuse(QTcpSocket* socket, const QByteArray& answer) {
    QObject::connect(socket, &QTcpSocket::readyRead, socket,
                     [socket] { socket->skip(socket->bytesAvailable()); });
    socket->write(answer);
    socket->disconnectFromHost();
    QTimer::singleShot(2000, socket, &QTcpSocket::abort);
}

QList<QByteArray> splitCrlf(const QByteArray& head) {
    QList<QByteArray> lines;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = head.indexOf("\r\n", from);
        if (at < 0) {
            lines.append(head.mid(from));
            return lines;
        }
        lines.append(head.mid(from, at - from));
        from = at + 2;
    }
}

} // namespace

// Reads one request from its socket, then hands it to the server's routes.
class HttpConnection : public QObject {
public:
    HttpConnection(HttpServer* server, QTcpSocket* socket)
        : QObject(socket)
        , m_server(server)
        , m_socket(socket) {
        m_request.peer = socket->peerAddress();
        connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            if (m_phase == Phase::Head || m_phase == Phase::Body)
                reject(408, "request_timeout", QStringLiteral("The request did not arrive in time."), false);
            else
                m_socket->abort();
        });
        m_deadline.start(HttpServer::kRequestTimeoutMs);
        ++m_server->m_openConnections;
    }

    ~HttpConnection() override {
        --m_server->m_openConnections;
        m_server->releaseBody(m_reservedBody);
    }

private:
    enum class Phase { Head, Body, Draining, Done };

    void onReadyRead() {
        if (m_phase == Phase::Done) {
            m_socket->readAll(); // one request per connection
            return;
        }
        if (m_phase == Phase::Draining) {
            m_drainLeft -= m_socket->readAll().size();
            if (m_drainLeft <= 0)
                finishDraining();
            return;
        }
        m_buffer += m_socket->readAll();
        if (m_phase == Phase::Head)
            parseHead();
        if (m_phase == Phase::Body && m_buffer.size() >= m_bodyLength)
            dispatch();
    }

    void parseHead() {
        // A head ended by bare line feeds is answered, not waited on until the deadline.
        const qsizetype bareEnd = m_buffer.indexOf("\n\n");
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (bareEnd >= 0 && (end < 0 || bareEnd < end))
            return badRequest("bare line break in the request head");
        if (end < 0 ? m_buffer.size() > HttpServer::kMaxHeadBytes : end > HttpServer::kMaxHeadBytes)
            return reject(431, "head_too_large", QStringLiteral("The request head is too large."), false);
        if (end < 0)
            return;

        const QList<QByteArray> lines = splitCrlf(m_buffer.left(end));
        m_buffer.remove(0, end + 4);
        for (const QByteArray& line : lines)
            if (line.contains('\r') || line.contains('\n'))
                return badRequest("bare line break in the request head");

        const QList<QByteArray> parts = lines.first().split(' ');
        if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/') || parts[1].contains('#'))
            return badRequest("malformed request line");
        if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0") {
            if (parts[2].startsWith("HTTP/"))
                return reject(505, "version_not_supported", QStringLiteral("Only HTTP/1.x is served."),
                              false);
            return badRequest("malformed request line");
        }
        m_request.method = parts[0];
        const QByteArray target = parts[1];
        const qsizetype question = target.indexOf('?');
        m_request.path = QUrl::fromPercentEncoding(question < 0 ? target : target.left(question));
        if (question >= 0)
            m_request.query.setQuery(QString::fromUtf8(target.mid(question + 1)));

        if (lines.size() - 1 > HttpServer::kMaxHeaders)
            return reject(431, "too_many_headers", QStringLiteral("The request has too many headers."),
                          false);
        std::optional<qsizetype> contentLength;
        int hosts = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray& line = lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0 || !isToken(QByteArrayView(line).first(colon)))
                return badRequest("malformed header line");
            const QByteArray name = line.left(colon);
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
                bool ok = !value.isEmpty() && value.size() <= 18;
                for (char c : value)
                    ok = ok && c >= '0' && c <= '9';
                if (!ok || (contentLength && *contentLength != value.toLongLong()))
                    return badRequest("invalid Content-Length");
                contentLength = value.toLongLong();
            } else if (name.compare("Host", Qt::CaseInsensitive) == 0) {
                ++hosts;
            }
            m_request.headers.append({name, value});
        }
        if (!m_request.header("Transfer-Encoding").isNull())
            return reject(501, "transfer_encoding",
                          QStringLiteral("Request bodies must be sent with a Content-Length."), false);
        if (hosts != 1)
            return badRequest("exactly one Host header is required");
        m_bodyLength = contentLength.value_or(0);
        const bool expectsContinue =
            m_request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0;
        if (m_bodyLength > HttpServer::kMaxBodyBytes)
            return reject(
                413, "body_too_large",
                QStringLiteral("The request body is larger than %1 bytes.").arg(HttpServer::kMaxBodyBytes),
                !expectsContinue);
        if (!m_server->reserveBody(m_bodyLength))
            return reject(503, "busy", QStringLiteral("Too many requests are arriving at once; try again."),
                          false);
        m_reservedBody = m_bodyLength;
        if (!m_server->isOwnHost(m_request.header("Host")))
            return reject(421, "wrong_host",
                          QStringLiteral("This server answers only to its loopback address."),
                          !expectsContinue);
        if (expectsContinue && m_bodyLength > m_buffer.size())
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        m_phase = Phase::Body;
    }

    void badRequest(const char* why) {
        reject(400, "bad_request", QStringLiteral("Malformed request: %1.").arg(QLatin1String(why)), false);
    }

    // Answers without running a handler. With drain, the announced body is still read and
    // discarded before closing, so that the client is not reset while it is still sending and
    // does get to read the answer.
    void reject(int status, const char* code, const QString& message, bool drain) {
        qCDebug(lcHttp) << "rejected with" << status << message;
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("error"), QLatin1String(code)},
                                                          {QStringLiteral("message"), message}})
                                    .toJson(QJsonDocument::Compact);
        m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + HttpResponse::reasonPhrase(status) +
                        "\r\nContent-Type: application/json\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        m_socket->flush();
        m_drainLeft = m_bodyLength - m_buffer.size();
        m_buffer.clear();
        if (drain && m_drainLeft > 0) {
            m_phase = Phase::Draining;
            return;
        }
        finishDraining();
    }

    void finishDraining() {
        m_phase = Phase::Done;
        m_deadline.stop();
        m_socket->disconnectFromHost();
    }

    void dispatch() {
        m_phase = Phase::Done;
        m_deadline.stop();
        m_request.body = m_buffer.left(m_bodyLength);
        m_buffer.clear();
        m_server->dispatch(m_request, new HttpResponse(m_socket));
    }

    HttpServer* m_server;
    QTcpSocket* m_socket;
    Phase m_phase = Phase::Head;
    QByteArray m_buffer;
    HttpRequest m_request;
    qsizetype m_bodyLength = 0;
    qsizetype m_drainLeft = 0;
    qsizetype m_reservedBody = 0; // of the server's body budget, until the connection goes
    QTimer m_deadline;
};

HttpServer::HttpServer(QObject* parent)
    : QObject(parent)
    , m_owner(geteuid()) {
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
}

bool HttpServer::listen(quint16 port) {
    return m_server.listen(QHostAddress::LocalHost, port);
}

void HttpServer::route(const QByteArray& method, const QString& path, Handler handler,
                       const QList<QByteArray>& contentTypes) {
    m_routes[path][method] = {std::move(handler),
                              contentTypes.isEmpty() ? QList<QByteArray>{"application/json"} : contentTypes};
}

bool HttpServer::reserveBody(qsizetype bytes) {
    if (bytes > kBodyBudgetBytes - m_bufferedBodyBytes)
        return false;
    m_bufferedBodyBytes += bytes;
    return true;
}

void HttpServer::onNewConnection() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        const auto owner = PeerOwner::of(socket->localAddress(), socket->localPort(), socket->peerAddress(),
                                         socket->peerPort());
        if (owner != m_owner) {
            // Nothing of the request is read: whoever it is gets no further than this.
            if (owner)
                qCInfo(lcHttp) << "refused a connection from user" << *owner;
            else
                qCWarning(lcHttp) << "refused a connection whose owner the kernel does not tell";
            refuse(socket, plainAnswer(403, "This relay serves only the user who runs it.\n"));
            continue;
        }
        if (m_openConnections >= kMaxConnections) {
            refuse(socket, plainAnswer(503, "Too many open connections; try again.\n"));
            continue;
        }
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        new HttpConnection(this, socket);
    }
}

bool HttpServer::isOwnHost(const QByteArray& host) const {
    const QByteArray port = ':' + QByteArray::number(this->port());
    return host == "127.0.0.1" + port || host.compare("localhost" + port, Qt::CaseInsensitive) == 0;
}

bool HttpServer::isOwnOrigin(const QByteArray& origin) const {
    const QByteArray scheme = "http://";
    return origin.left(scheme.size()).compare(scheme, Qt::CaseInsensitive) == 0 &&
           isOwnHost(origin.mid(scheme.size()));
}

void HttpServer::dispatch(const HttpRequest& request, HttpResponse* response) const {
    const auto route = m_routes.constFind(request.path);
    if (route == m_routes.constEnd())
        return response->sendError(404, QStringLiteral("not_found"), QStringLiteral("No such path."));
    const auto handler = route->constFind(request.method);
    if (handler == route->constEnd()) {
        QList<QByteArray> allowed = route->keys();
        std::sort(allowed.begin(), allowed.end());
        response->sendJson(405,
                           {{QStringLiteral("error"), QStringLiteral("method_not_allowed")},
                            {QStringLiteral("message"), QStringLiteral("Method not allowed here.")}},
                           {{"Allow", allowed.join(", ")}});
        return;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        const QByteArray origin = request.header("Origin");
        if (!origin.isNull() && !isOwnOrigin(origin))
            return response->sendError(403, QStringLiteral("foreign_origin"),
                                       QStringLiteral("Requests from other sites are refused."));
        if (!handler->contentTypes.contains(mediaType(request.header("Content-Type"))))
            return response->sendError(
                415, QStringLiteral("unsupported_media_type"),
                QStringLiteral("Send %1.").arg(QString::fromLatin1(handler->contentTypes.join(" or "))));
    }
    handler->handler(request, response);
}

} // namespace wexo::relay
