#pragma once

#include "HttpRequest.h"

#include <QHash>
#include <QObject>
#include <QTcpServer>

#include <functional>

namespace wexo::relay {

class HttpResponse;

// A small HTTP/1.1 server on 127.0.0.1: one request per connection, bodies framed by
// Content-Length only, bounded head and body sizes, and a deadline for receiving the request.
// Requests must name this server in Host (127.0.0.1 or localhost with its port), so that a web
// page cannot reach it through a rebound DNS name.
class HttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const HttpRequest&, HttpResponse*)>;

    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
    static constexpr int kMaxHeaders = 100;
    static constexpr qsizetype kMaxBodyBytes = 32 * 1024 * 1024;
    static constexpr int kRequestTimeoutMs = 30'000;

    explicit HttpServer(QObject* parent = nullptr);

    bool listen(quint16 port);
    quint16 port() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }
    void close() { m_server.close(); }

    void route(const QByteArray& method, const QString& path, Handler handler);

private:
    void onNewConnection();
    void dispatch(const HttpRequest& request, HttpResponse* response) const;
    bool isOwnHost(const QByteArray& host) const;

    friend class HttpConnection;

    QTcpServer m_server;
    QHash<QString, QHash<QByteArray, Handler>> m_routes; // path -> method -> handler
};

} // namespace wexo::relay
