#pragma once

#include "Clock.h"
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

// The whole local service on one loopback port: the account portal and the relay. Test builds
// add their own routes through http().
class RelayServer : public QObject {
    Q_OBJECT
public:
    struct Options {
        quint16 port = 8377;         // 0 picks a free port
        bool anyPortIfTaken = false; // a taken port is not an error: another free one is used
        qint64 tokenTtlSeconds = 900;
        int delayMs = 30;
        int keepAliveMs = 5000; // at most this often the client hears a reasoning answer is under way
        QString stateDirectory; // empty: memory only
        StateLimits stateLimits;
        std::optional<Upstream::Settings> upstream;    // none: answers are built in
        QString hint;                                  // leads the first built-in answer
        std::optional<Relay::LocalSearch> localSearch; // without an upstream: look before each answer
        QIODevice* log = nullptr;                      // required, not owned
        QIODevice* console = nullptr;                  // where problems are also told in words; not owned
        Clock clock;
    };

    explicit RelayServer(Options options, QObject* parent = nullptr);

    bool start(QString* error);
    quint16 port() const { return m_http.port(); }
    QUrl url() const;

    HttpServer& http() { return m_http; }
    EventLog& log() { return m_log; }
    Relay& relay() { return m_relay; }
    // A new signing secret: every access token issued so far stops verifying.
    void renewSecret();

private:
    Options m_options;
    State m_state;
    TokenSigner m_signer;
    EventLog m_log;
    std::unique_ptr<Upstream> m_upstream;
    Portal m_portal;
    Relay m_relay;
    HttpServer m_http;
};

} // namespace wexo::relay
