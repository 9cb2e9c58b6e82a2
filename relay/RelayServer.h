#pragma once

#include "Clock.h"
#include "Collectors.h"
#include "EventLog.h"
#include "HttpServer.h"
#include "Portal.h"
#include "Relay.h"
#include "State.h"
#include "TokenSigner.h"
#include "Upstream.h"

#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

class QIODevice;

namespace wexo::relay {

// The whole local service on one loopback port: portal, relay, collectors and, for tests, the
// fault switches at POST "/_dev/faults".
class RelayServer : public QObject {
    Q_OBJECT
public:
    struct Options {
        quint16 port = 8377; // 0 picks a free port
        qint64 tokenTtlSeconds = 900;
        int delayMs = 30;
        QString stateDirectory;                     // empty: memory only
        std::optional<Upstream::Settings> upstream; // none: answers are built in
        QString hint;                               // leads the first built-in answer
        bool faultSwitches = false;
        QIODevice* log = nullptr;     // required, not owned
        QIODevice* console = nullptr; // where problems are also told in words; not owned
        Clock clock;
    };

    explicit RelayServer(Options options, QObject* parent = nullptr);

    bool start(QString* error);
    quint16 port() const { return m_http.port(); }
    QUrl url() const;

private:
    void setFaults(const HttpRequest& request, HttpResponse* response);

    Options m_options;
    State m_state;
    TokenSigner m_signer;
    EventLog m_log;
    std::unique_ptr<Upstream> m_upstream;
    Portal m_portal;
    Relay m_relay;
    Collectors m_collectors;
    HttpServer m_http;
};

} // namespace wexo::relay
