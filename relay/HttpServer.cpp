/*
 * Serves HTTP on the IPv4 loopback address to the user who runs the process. onNewConnection asks
 * PeerOwner who owns the client's socket and checks the connection cap, then wraps each admitted
 * socket in an HttpConnection. That connection feeds bytes to HttpRequestReader, asks the server
 * to reserve body budget and check Host once the head is parsed, and passes the finished request
 * to dispatch with a new HttpResponse on the same socket. The server counters m_openConnections
 * and m_bufferedBodyBytes are raised when a connection is built or a body is reserved, and lowered
 * in the connection's destructor.
 */
#include "HttpServer.h"

#include "HttpRequestReader.h"
#include "HttpResponse.h"
#include "PeerOwner.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTimer>

#include <unistd.h>

// QtInfoMsg as the default level hides the qCDebug rejection messages unless the category is
// enabled.
Q_LOGGING_CATEGORY(lcHttp, "wexo.relay.http", QtInfoMsg)

namespace wexo::relay {

namespace {

// The media type of a Content-Type value, lower-cased, without parameters.
QByteArray mediaType(const QByteArray& contentType) {
    // For example, "Application/JSON; charset=utf-8" becomes "application/json". A missing header
    // gives an empty value, which matches no route's list and so leads to 415.
    const qsizetype semicolon = contentType.indexOf(';');
    return (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
}

QByteArray plainAnswer(int status, const QByteArray& text) {
    return HttpResponse::whole(status, "text/plain; charset=utf-8", text);
}

// Answers and closes. Whatever the client still sends is dropped unread (closing with unread
// bytes would reset the connection before the client reads the answer), for a short while.
void refuse(QTcpSocket* socket, const QByteArray& answer) {
    QObject::connect(socket, &QTcpSocket::readyRead, socket,
                     [socket] { socket->skip(socket->bytesAvailable()); });
    socket->write(answer);
    socket->disconnectFromHost();
    // Because the timer uses the socket as its context, it is dropped if the socket is deleted
    // first. Otherwise it cuts off a client that never closes its end.
    QTimer::singleShot(2000, socket, &QTcpSocket::abort);
}

} // namespace

// Reads one request from its socket, then hands it to the server's routes.
class HttpConnection : public QObject {
public:
    // The connection is a child of the socket, so it is destroyed together with the socket, which
    // onNewConnection deletes once it disconnects.
    HttpConnection(HttpServer* server, QTcpSocket* socket)
        : QObject(socket)
        , m_server(server)
        , m_socket(socket) {
        // The peer address is captured here and copied into the request at dispatch.
        m_peer = socket->peerAddress();
        connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
        m_deadline.setSingleShot(true);
        // The single deadline covers the whole request, not each read. While reading it answers
        // 408 without draining. In the Draining phase it means the announced body never finished
        // arriving, so the socket is aborted. Done stops the timer.
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            if (m_phase == Phase::Reading)
                reject(408, "request_timeout", QStringLiteral("The request did not arrive in time."), false);
            else
                m_socket->abort();
        });
        m_deadline.start(HttpServer::kRequestTimeoutMs);
        // Counts toward kMaxConnections; the destructor gives the slot back.
        ++m_server->m_openConnections;
    }

    ~HttpConnection() override {
        --m_server->m_openConnections;
        // m_reservedBody stays 0 unless acceptHead reserved room, so releasing it is harmless for
        // a connection refused before that point.
        m_server->releaseBody(m_reservedBody);
    }

private:
    enum class Phase { Reading, Draining, Done };

    void onReadyRead() {
        // Bytes are read before the phase check, so data sent after the request is consumed and
        // thrown away rather than left buffered.
        const QByteArray bytes = m_socket->readAll();
        if (m_phase == Phase::Done)
            return; // one request per connection
        if (m_phase == Phase::Draining) {
            // Example: a 1000-byte body with 200 bytes received at rejection leaves 800. Later
            // chunks subtract from it, and the connection closes once it reaches 0 or below.
            m_drainLeft -= bytes.size();
            if (m_drainLeft <= 0)
                finishDraining();
            return;
        }
        // Records whether the head was already parsed before this feed, so that acceptHead runs
        // exactly once: on the feed that completes the head. That feed may also complete the body,
        // in which case acceptHead still runs before dispatch.
        const bool headWasRead = m_reader.state() != HttpRequestReader::State::Head;
        const HttpRequestReader::State state = m_reader.feed(bytes);
        if (state == HttpRequestReader::State::Rejected) {
            const HttpRequestReader::Rejection& rejection = m_reader.rejection();
            return reject(rejection.status, rejection.code, rejection.message, rejection.drainBody);
        }
        if (!headWasRead && state != HttpRequestReader::State::Head && !acceptHead())
            return;
        if (state == HttpRequestReader::State::Complete)
            dispatch();
    }

    // What the server decides once the head is read: room for the body, and whether it is the
    // host asked for.
    bool acceptHead() {
        if (!m_server->reserveBody(m_reader.bodyLength())) {
            reject(503, "busy", QStringLiteral("Too many requests are arriving at once; try again."), false);
            return false;
        }
        // Remembered so the destructor returns exactly this amount to the server's budget.
        m_reservedBody = m_reader.bodyLength();
        // On a wrong Host the body is drained only when the client is not waiting for 100
        // Continue. Such a client has not sent its body yet.
        if (!m_server->isOwnHost(m_reader.request().header("Host"))) {
            reject(421, "wrong_host", QStringLiteral("This server answers only to its loopback address."),
                   !m_reader.expectsContinue());
            return false;
        }
        // 100 Continue is sent only when body bytes are still outstanding. If the body already
        // arrived along with the head, it is not sent.
        if (m_reader.expectsContinue() && m_reader.state() == HttpRequestReader::State::Body)
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        return true;
    }

    // Answers without running a handler. With drain, the announced body is still read and
    // discarded before closing, so that the client is not reset while it is still sending and
    // does get to read the answer.
    void reject(int status, const QByteArray& code, const QString& message, bool drain) {
        qCDebug(lcHttp) << "rejected with" << status << message;
        // The error body is compact JSON of the form {"error":code,"message":message}.
        const QByteArray body =
            QJsonDocument(QJsonObject{{QStringLiteral("error"), QString::fromLatin1(code)},
                                      {QStringLiteral("message"), message}})
                .toJson(QJsonDocument::Compact);
        m_socket->write(HttpResponse::whole(status, "application/json", body));
        m_socket->flush();
        // The announced body length minus what has already been received, which is what a draining
        // connection still expects.
        m_drainLeft = m_reader.bodyLength() - m_reader.bodyReceived();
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
        // Marking the connection Done first makes onReadyRead ignore further bytes. Stopping the
        // deadline keeps a slow handler from being aborted by the request timeout.
        m_phase = Phase::Done;
        m_deadline.stop();
        HttpRequest request = m_reader.request();
        request.peer = m_peer;
        m_server->dispatch(request, new HttpResponse(m_socket));
    }

    HttpServer* m_server;
    QTcpSocket* m_socket;
    QHostAddress m_peer;
    Phase m_phase = Phase::Reading;
    HttpRequestReader m_reader;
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
    // Registering the same path and method again replaces the earlier route.
    m_routes[path][method] = {std::move(handler),
                              contentTypes.isEmpty() ? QList<QByteArray>{"application/json"} : contentTypes};
}

bool HttpServer::reserveBody(qsizetype bytes) {
    // Comparing against the remaining room avoids adding first. Example: with a 64 MiB budget and
    // 40 MiB buffered, a 30 MiB body is refused because 30 > 24.
    if (bytes > kBodyBudgetBytes - m_bufferedBodyBytes)
        return false;
    m_bufferedBodyBytes += bytes;
    return true;
}

void HttpServer::onNewConnection() {
    // Takes every pending connection, since one newConnection signal can stand for several.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        const auto owner = PeerOwner::of(socket->localAddress(), socket->localPort(), socket->peerAddress(),
                                         socket->peerPort());
        // An owner the kernel cannot report is std::nullopt, which never equals m_owner, so such
        // clients are refused too.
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
        // Lists the methods registered for this path, sorted, such as "GET, POST".
        QList<QByteArray> allowed = route->keys();
        std::sort(allowed.begin(), allowed.end());
        response->sendJson(405,
                           {{QStringLiteral("error"), QStringLiteral("method_not_allowed")},
                            {QStringLiteral("message"), QStringLiteral("Method not allowed here.")}},
                           {{"Allow", allowed.join(", ")}});
        return;
    }
    // GET and HEAD skip the Origin and media-type checks. Every other method must pass both before
    // its handler runs.
    if (request.method != "GET" && request.method != "HEAD") {
        const QByteArray origin = request.header("Origin");
        // A null Origin value passes. Any other value must name this server.
        if (!origin.isNull() && !isOwnOrigin(origin))
            return response->sendError(403, QStringLiteral("foreign_origin"),
                                       QStringLiteral("Requests from other sites are refused."));
        // Example: a route registered with no types accepts only application/json, and the 415
        // message says "Send application/json.".
        if (!handler->contentTypes.contains(mediaType(request.header("Content-Type"))))
            return response->sendError(
                415, QStringLiteral("unsupported_media_type"),
                QStringLiteral("Send %1.").arg(QString::fromLatin1(handler->contentTypes.join(" or "))));
    }
    handler->handler(request, response);
}

} // namespace wexo::relay
