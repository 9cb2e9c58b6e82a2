#include "RelayServer.h"

#include "HttpResponse.h"

#include <QDateTime>
#include <QJsonObject>

namespace wexo::relay {

namespace {

RelayServer::Options withDefaultClock(RelayServer::Options options) {
    if (!options.clock)
        options.clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    return options;
}

QJsonValue optionalJson(const std::optional<int>& value) {
    return value ? QJsonValue(*value) : QJsonValue();
}

} // namespace

RelayServer::RelayServer(Options options, QObject* parent)
    : QObject(parent)
    , m_options(withDefaultClock(std::move(options)))
    , m_state(m_options.stateDirectory)
    , m_signer({})
    , m_log(m_options.log, m_options.console)
    , m_upstream(m_options.upstream ? std::make_unique<Upstream>(*m_options.upstream) : nullptr)
    , m_portal(m_state, m_signer, m_options.tokenTtlSeconds, m_options.clock)
    , m_relay(m_state, m_signer, m_log, m_options.clock, m_options.delayMs, m_upstream.get(), m_options.hint)
    , m_collectors(m_log) {
    m_portal.addRoutes(m_http);
    m_relay.addRoutes(m_http);
    m_collectors.addRoutes(m_http);
    if (m_options.faultSwitches)
        m_http.route(
            "POST", QStringLiteral("/_dev/faults"),
            [this](const HttpRequest& request, HttpResponse* response) { setFaults(request, response); });
}

bool RelayServer::start(QString* error) {
    if (!m_state.load(error))
        return false;
    m_signer.setSecret(m_state.secret());
    if (!m_http.listen(m_options.port)) {
        *error =
            QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(m_options.port).arg(m_http.errorString());
        return false;
    }
    return true;
}

QUrl RelayServer::url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

// Body: any of {"failNextStatus": 400..599, "cutAfterDeltas": n, "stallAfterDeltas": n,
// "expireTokens": true}. Answers with the switches now pending. Only JSON is accepted, so a web
// page cannot flip switches with a simple cross-site form post.
void RelayServer::setFaults(const HttpRequest& request, HttpResponse* response) {
    const auto body = request.jsonObject();
    if (!request.header("Content-Type").startsWith("application/json") || !body)
        return response->sendError(400, QStringLiteral("invalid_request"),
                                   QStringLiteral("Send a JSON object with Content-Type: application/json."));
    Relay::Faults faults = m_relay.faults();
    bool expireTokens = false;
    for (auto it = body->begin(); it != body->end(); ++it) {
        const QJsonValue value = it.value();
        const bool isCount = value.isDouble() && value.toDouble() == value.toInt() && value.toInt() >= 0;
        if (it.key() == QLatin1String("failNextStatus") && isCount && value.toInt() >= 400 &&
            value.toInt() <= 599)
            faults.failNextStatus = value.toInt();
        else if (it.key() == QLatin1String("cutAfterDeltas") && isCount)
            faults.nextStream.cutAfterDeltas = value.toInt();
        else if (it.key() == QLatin1String("stallAfterDeltas") && isCount)
            faults.nextStream.stallAfterDeltas = value.toInt();
        else if (it.key() == QLatin1String("expireTokens") && value.isBool())
            expireTokens = value.toBool();
        else
            return response->sendError(400, QStringLiteral("invalid_fault"),
                                       QStringLiteral("Unknown fault or bad value: %1").arg(it.key()));
    }
    m_relay.faults() = faults;
    if (expireTokens) {
        // A new secret: every access token issued so far stops verifying. Refresh tokens stay.
        m_state.setSecret(TokenSigner::randomSecret());
        m_signer.setSecret(m_state.secret());
    }
    response->sendJson(
        200, {{QStringLiteral("failNextStatus"), optionalJson(faults.failNextStatus)},
              {QStringLiteral("cutAfterDeltas"), optionalJson(faults.nextStream.cutAfterDeltas)},
              {QStringLiteral("stallAfterDeltas"), optionalJson(faults.nextStream.stallAfterDeltas)}});
}

} // namespace wexo::relay
