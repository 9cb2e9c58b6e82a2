#pragma once

#include "HttpRequest.h"

#include <QHash>
#include <QObject>
#include <QTcpServer>

#include <functional>

#include <sys/types.h>

namespace wexo::relay {

class HttpResponse;

// A small HTTP/1.1 server on 127.0.0.1 for its own Unix user only: a connection from a socket
// another user owns is answered 403 before anything is read. One request per connection, read by
// HttpRequestReader, a deadline for receiving the request, a cap on open connections and a budget for the
// bodies buffered at once (503 past either). Requests must name this server in Host (127.0.0.1 or localhost
// with its port), so that a web page cannot reach it through a rebound DNS name; requests that change state
// must be JSON (or a type their route names) and come from no foreign Origin, so that no web page can send
// one without the browser asking first.
class HttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const HttpRequest&, HttpResponse*)>;

    // Two of the largest bodies (HttpRequestReader::kMaxBodyBytes).
    static constexpr qsizetype kBodyBudgetBytes = 64 * 1024 * 1024;
    static constexpr int kMaxConnections = 64;
    static constexpr int kRequestTimeoutMs = 30'000;

    explicit HttpServer(QObject* parent = nullptr);

    bool listen(quint16 port);
    quint16 port() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }
    void close() { m_server.close(); }

    // contentTypes: the media types a POST to this route may carry; JSON when none are named.
    void route(const QByteArray& method, const QString& path, Handler handler,
               const QList<QByteArray>& contentTypes = {});

    int openConnections() const { return m_openConnections; }
    qsizetype bufferedBodyBytes() const { return m_bufferedBodyBytes; }

private:
    struct Route {
        Handler handler;
        QList<QByteArray> contentTypes;
    };

    void onNewConnection();
    void dispatch(const HttpRequest& request, HttpResponse* response) const;
    bool isOwnHost(const QByteArray& host) const;
    bool isOwnOrigin(const QByteArray& origin) const;
    bool reserveBody(qsizetype bytes);
    void releaseBody(qsizetype bytes) { m_bufferedBodyBytes -= bytes; }

    friend class HttpConnection;

    QTcpServer m_server;
    uid_t m_owner;                                     // this process's user
    QHash<QString, QHash<QByteArray, Route>> m_routes; // path -> method -> route
    int m_openConnections = 0;
    qsizetype m_bufferedBodyBytes = 0;
};

} // namespace wexo::relay
