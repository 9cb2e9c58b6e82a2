/*
 * Adds the test-build command-line options, installs the collectors on the relay server and, when
 * fault switches are on, adds a route that sets them. Options are read before install. install
 * stores the server that setFaults reads, so setFaults can only run after install. The fault route
 * is added only when the constructor flag or --dev turned faults on.
 */
#include "TestSwitches.h"

#include "HttpResponse.h"
#include "HttpServer.h"

#include <QCommandLineParser>
#include <QJsonObject>

namespace wexo::relay {

namespace {

// An unset switch becomes JSON null in the answer.
QJsonValue optionalJson(const std::optional<int>& value) {
    return value ? QJsonValue(*value) : QJsonValue();
}

} // namespace

// The ttl and delay options default to 900 and 30, so their values parse even when they are not
// given.
TestSwitches::TestSwitches(bool faults)
    : m_devOption(QStringLiteral("dev"), QStringLiteral("Turn on the fault switches at POST /_dev/faults."))
    , m_ttlOption(QStringLiteral("token-ttl"), QStringLiteral("Access tokens' lifetime (needs --dev)."),
                  QStringLiteral("SECONDS"), QStringLiteral("900"))
    , m_delayOption(QStringLiteral("delay-ms"), QStringLiteral("Pause between canned pieces (needs --dev)."),
                    QStringLiteral("N"), QStringLiteral("30"))
    , m_faults(faults) {}

void TestSwitches::addOptions(QCommandLineParser& parser) {
    parser.addOptions({m_devOption, m_ttlOption, m_delayOption});
}

bool TestSwitches::readOptions(const QCommandLineParser& parser, RelayServer::Options& options,
                               QString* error) {
    // --dev can only turn faults on; a true constructor flag stays true without it.
    m_faults = m_faults || parser.isSet(m_devOption);
    // Setting ttl or delay without --dev is refused before any value is parsed.
    if ((parser.isSet(m_ttlOption) || parser.isSet(m_delayOption)) && !parser.isSet(m_devOption)) {
        *error = QStringLiteral("--token-ttl and --delay-ms are for tests and need --dev");
        return false;
    }
    bool ttlOk = false, delayOk = false;
    options.tokenTtlSeconds = parser.value(m_ttlOption).toLongLong(&ttlOk);
    options.delayMs = parser.value(m_delayOption).toInt(&delayOk);
    // Example: --token-ttl 0 or --token-ttl abc is refused; --delay-ms 0 is accepted, since only a
    // negative delay fails.
    if (!ttlOk || options.tokenTtlSeconds <= 0) {
        *error = QStringLiteral("--token-ttl must be a positive number of seconds");
        return false;
    }
    if (!delayOk || options.delayMs < 0) {
        *error = QStringLiteral("--delay-ms must be a number of milliseconds");
        return false;
    }
    return true;
}

void TestSwitches::install(RelayServer& server) {
    m_server = &server;
    m_collectors = std::make_unique<Collectors>(server.log());
    m_collectors->addRoutes(server.http());
    if (m_faults)
        server.http().route(
            "POST", QStringLiteral("/_dev/faults"),
            [this](const HttpRequest& request, HttpResponse* response) { setFaults(request, response); });
}

// Body: any of {"failNextStatus": 400..599, "cutAfterDeltas": n, "stallAfterDeltas": n,
// "expireTokens": true}. Answers with the switches now pending.
void TestSwitches::setFaults(const HttpRequest& request, HttpResponse* response) {
    const auto body = request.jsonObject();
    if (!body)
        return response->sendError(400, QStringLiteral("invalid_request"),
                                   QStringLiteral("Send a JSON object."));
    // The body is applied to a copy of the pending faults. Switches it leaves out stay as they
    // were, and an invalid key refuses the request before anything changes.
    Relay::Faults faults = m_server->relay().faults();
    bool expireTokens = false;
    for (auto it = body->begin(); it != body->end(); ++it) {
        const QJsonValue value = it.value();
        const bool isCount = value.isDouble() && value.toDouble() == value.toInt() && value.toInt() >= 0;
        // failNextStatus must also lie in 400..599; expireTokens must be a boolean, and false does
        // nothing.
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
    m_server->relay().faults() = faults;
    if (expireTokens)
        m_server->renewSecret(); // refresh tokens stay
    // The answer lists the pending switches, with null for any that is unset; expireTokens is not
    // echoed. Example: {"cutAfterDeltas": 2} with nothing pending answers null, 2, null.
    response->sendJson(
        200, {{QStringLiteral("failNextStatus"), optionalJson(faults.failNextStatus)},
              {QStringLiteral("cutAfterDeltas"), optionalJson(faults.nextStream.cutAfterDeltas)},
              {QStringLiteral("stallAfterDeltas"), optionalJson(faults.nextStream.stallAfterDeltas)}});
}

} // namespace wexo::relay
