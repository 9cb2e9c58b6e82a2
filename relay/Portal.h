#pragma once

#include "Clock.h"

#include <QHash>
#include <QString>

namespace wexo::relay {

class HttpServer;
class State;
class TokenSigner;
struct HttpRequest;
class HttpResponse;

// The account portal: the login page that sends the browser back to the application with a
// one-time code, the code exchange and the token refresh. Everyone signs in as kUserId.
class Portal {
public:
    static constexpr auto kUserId = "dev-user";
    static constexpr auto kCallbackUrl = "wexo://auth";
    static constexpr qint64 kCodeLifetimeMs = 5 * 60 * 1000;

    Portal(State& state, const TokenSigner& signer, qint64 tokenTtlSeconds, Clock clock);

    void addRoutes(HttpServer& server);

private:
    void login(const HttpRequest& request, HttpResponse* response);
    void exchange(const HttpRequest& request, HttpResponse* response);
    void refresh(const HttpRequest& request, HttpResponse* response);
    QString issueAccessToken(const QString& userId) const;

    State& m_state;
    const TokenSigner& m_signer;
    qint64 m_tokenTtlSeconds;
    Clock m_clock;
    QHash<QString, qint64> m_codes; // code -> expiry in ms since the epoch
};

} // namespace wexo::relay
