/*
 * Builds the whole local service from its options. Members are constructed in declaration order,
 * so m_options, with a clock filled in, exists before the state, portal and relay that read it,
 * and both route sets are registered once m_http exists. start must run before serving: it loads
 * the state, gives the stored secret to the signer and binds the port.
 */
#include "RelayServer.h"

#include <QDateTime>

namespace wexo::relay {

namespace {

RelayServer::Options withDefaultClock(RelayServer::Options options) {
    if (!options.clock)
        options.clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    return options;
}

} // namespace

RelayServer::RelayServer(Options options, QObject* parent)
    : QObject(parent)
    , m_options(withDefaultClock(std::move(options)))
    , m_state(m_options.stateDirectory, m_options.stateLimits)
    , m_signer({})
    , m_log(m_options.log, m_options.console)
    , m_upstream(m_options.upstream ? std::make_unique<Upstream>(*m_options.upstream) : nullptr)
    , m_portal(m_state, m_signer, m_options.tokenTtlSeconds, m_options.clock)
    , m_relay(m_state, m_signer, m_log, m_options.clock, m_options.delayMs, m_upstream.get(),
              m_options.hint) {
    m_relay.setKeepAliveMs(m_options.keepAliveMs);
    m_relay.setLocalSearch(m_options.localSearch);
    m_portal.addRoutes(m_http);
    m_relay.addRoutes(m_http);
}

bool RelayServer::start(QString* error) {
    if (!m_state.load(error))
        return false;
    m_signer.setSecret(m_state.secret());
    // With anyPortIfTaken, a failure on the configured port retries on port 0, which lets the
    // system pick a free one; url() then reports the port actually bound.
    const bool listening = m_http.listen(m_options.port) || (m_options.anyPortIfTaken && m_http.listen(0));
    if (!listening) {
        *error =
            QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(m_options.port).arg(m_http.errorString());
        return false;
    }
    return true;
}

QUrl RelayServer::url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

void RelayServer::renewSecret() {
    // The state takes the new secret first and writes it when it has a directory; the signer then
    // reads it back from the state.
    m_state.setSecret(TokenSigner::randomSecret());
    m_signer.setSecret(m_state.secret());
}

} // namespace wexo::relay
