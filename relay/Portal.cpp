/*
 * Runs a development sign-in flow on the HTTP server. GET /login checks the callback URL and shows
 * a page linking to it with a fresh one-time code. POST /api/auth/exchange spends that code for an
 * access token and a refresh token stored in State. POST /api/auth/refresh trades a stored refresh
 * token for a new access token. The route lambdas capture this, so the Portal must outlive the
 * server's routes.
 */
#include "Portal.h"

#include "HttpResponse.h"
#include "HttpServer.h"
#include "Random.h"
#include "State.h"
#include "TokenSigner.h"

#include <QJsonObject>

namespace wexo::relay {

namespace {

// The title is escaped but the body is inserted as HTML, so callers escape any values they put
// into it, as login does.
QByteArray page(const QString& title, const QString& body) {
    return QStringLiteral(R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>%1</title>
<style>
body { font-family: sans-serif; background: #141517; color: #fff; display: flex; justify-content: center; }
main { margin-top: 15vh; max-width: 28em; text-align: center; }
a.button { display: inline-block; padding: 0.6em 2em; border-radius: 999px; background: #2f6fed; color: #fff;
           text-decoration: none; font-size: 1.1em; }
code { word-break: break-all; }
</style>
</head>
<body>
<main>
%2
</main>
</body>
</html>
)")
        .arg(title.toHtmlEscaped(), body)
        .toUtf8();
}

// The string member name of a JSON object body; sends 400 and returns nothing otherwise.
std::optional<QString> requiredString(const HttpRequest& request, HttpResponse* response,
                                      const QString& name) {
    // A missing body, a non-object body or a member of another type, such as a number, all give
    // the same 400.
    const auto object = request.jsonObject();
    if (!object || !object->value(name).isString()) {
        response->sendError(400, QStringLiteral("invalid_request"),
                            QStringLiteral("Expected a JSON object with the string \"%1\".").arg(name));
        return std::nullopt;
    }
    return object->value(name).toString();
}

} // namespace

Portal::Portal(State& state, const TokenSigner& signer, qint64 tokenTtlSeconds, Clock clock)
    : m_state(state)
    , m_signer(signer)
    , m_tokenTtlSeconds(tokenTtlSeconds)
    , m_clock(std::move(clock)) {}

void Portal::addRoutes(HttpServer& server) {
    server.route("GET", QStringLiteral("/login"),
                 [this](const HttpRequest& request, HttpResponse* response) { login(request, response); });
    server.route("POST", QStringLiteral("/api/auth/exchange"),
                 [this](const HttpRequest& request, HttpResponse* response) { exchange(request, response); });
    server.route("POST", QStringLiteral("/api/auth/refresh"),
                 [this](const HttpRequest& request, HttpResponse* response) { refresh(request, response); });
}

QString Portal::issueAccessToken(const QString& userId) const {
    return m_signer.issue(userId, m_clock(), m_tokenTtlSeconds);
}

void Portal::login(const HttpRequest& request, HttpResponse* response) {
    const QList<HttpResponse::Header> noStore{{"Cache-Control", "no-store"}};
    // The value must equal kCallbackUrl exactly after full decoding. Any other value is echoed
    // back escaped in a 400 page.
    const QString callbackUrl =
        request.query.queryItemValue(QStringLiteral("callbackUrl"), QUrl::FullyDecoded);
    if (callbackUrl != QLatin1String(kCallbackUrl)) {
        const QString body =
            QStringLiteral("<h1>Unknown callback</h1>\n<p>This portal only signs in to <code>%1</code>, "
                           "not to <code>%2</code>.</p>")
                .arg(QLatin1String(kCallbackUrl), callbackUrl.toHtmlEscaped());
        // no-store keeps both pages, including the one carrying a live code, out of caches.
        response->send(400, "text/html; charset=utf-8", page(QStringLiteral("Wexo sign-in"), body), noStore);
        return;
    }

    const qint64 now = m_clock();
    // Codes whose expiry is earlier than now are pruned on every login, so the map holds only
    // codes still within kCodeLifetimeMs.
    m_codes.removeIf([now](const auto& entry) { return entry.value() < now; });
    const QString code = randomToken(24);
    m_codes.insert(code, now + kCodeLifetimeMs);

    QUrl target{QLatin1String(kCallbackUrl)};
    target.setQuery(QStringLiteral("code=") + code);
    const QString body =
        QStringLiteral("<h1>Wexo development portal</h1>\n<p>Sign in as <b>%1</b>.</p>\n"
                       "<p><a class=\"button\" href=\"%2\">Continue</a></p>")
            .arg(QLatin1String(kUserId), target.toString(QUrl::FullyEncoded).toHtmlEscaped());
    response->send(200, "text/html; charset=utf-8", page(QStringLiteral("Wexo sign-in"), body), noStore);
}

void Portal::exchange(const HttpRequest& request, HttpResponse* response) {
    const auto code = requiredString(request, response, QStringLiteral("code"));
    if (!code)
        return;
    // QHash::take returns 0 for a code that is not present, which is what the zero check below
    // relies on.
    const qint64 expiry = m_codes.take(*code); // a code is spent even when it has expired
    // Example: a code stored with expiry E is still accepted when the clock reads exactly E, and
    // refused after that.
    if (expiry == 0 || expiry < m_clock())
        return response->sendError(400, QStringLiteral("invalid_grant"),
                                   QStringLiteral("The code is unknown, used or expired."));
    const QString userId = QLatin1String(kUserId);
    const QString refreshToken = randomToken(32);
    // The refresh token is stored in State under the user, and refresh looks it up there.
    m_state.addRefreshToken(refreshToken, userId);
    response->sendJson(200, {{QStringLiteral("access_token"), issueAccessToken(userId)},
                             {QStringLiteral("refresh_token"), refreshToken}});
}

void Portal::refresh(const HttpRequest& request, HttpResponse* response) {
    const auto refreshToken = requiredString(request, response, QStringLiteral("refresh_token"));
    if (!refreshToken)
        return;
    // An unknown token gets 401. A known one stays valid, since only a new access token is sent
    // back.
    const auto userId = m_state.userForRefreshToken(*refreshToken);
    if (!userId)
        return response->sendError(401, QStringLiteral("invalid_grant"),
                                   QStringLiteral("Unknown refresh token."));
    response->sendJson(200, {{QStringLiteral("access_token"), issueAccessToken(*userId)}});
}

} // namespace wexo::relay
