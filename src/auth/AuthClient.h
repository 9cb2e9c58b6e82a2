#pragma once

#include "core/BuildConfig.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QObject;

namespace wexo {

// Sign-in at the account portal and the lifecycle of its tokens. Keeps no state of its own: the
// tokens live in the token store, the user id in the settings, so any number of instances may
// exist. Every change of the signed-in state is announced with AppNotifications'
// authStatusChanged, except for signOut(), whose caller announces it. Main thread only.
class AuthClient {
public:
    static inline const QString accessTokenKey = QStringLiteral("accessToken");
    static inline const QString refreshTokenKey = QStringLiteral("refreshToken");
    static inline const QString userIdKey = QStringLiteral("userId");

    explicit AuthClient(QUrl portalUrl = BuildConfig::portalUrl());

    // Starts the code exchange for a sign-in callback "wexo://auth?code=CODE"; ignores every
    // other URL silently. Scheme and host are compared exactly, on the text as received.
    void handleAuthCallback(const QString& url) const;
    // Exchanges a one-time code for the two tokens and returns at once. Success stores them and
    // announces it; any failure leaves everything as it was, silently.
    void exchangeCode(const QString& code) const;
    // Replaces the access token using the refresh token. done(true) once a new access token is
    // stored; done(false) after any failure, which signs the user out. done runs on the main
    // thread after this returns, unless context was destroyed first.
    void refreshAccessToken(QObject* context, std::function<void(bool)> done) const;
    // Deletes both tokens and the stored user id.
    void signOut() const;
    // Stores the user id, or removes the stored one for none.
    void setUserId(const std::optional<QString>& userId) const;
    // The stored user id, when the settings hold one.
    static std::optional<QString> userId();

    // The "userId" claim of a token's payload, when it is a string. The token is not verified.
    static std::optional<QString> tokenClaims(const QString& token);

private:
    // Ends a refresh: whether it stored a new token, and the transport error when sending failed.
    using RefreshEnd = std::function<void(bool ok, const std::optional<QString>& transportError)>;

    static void postRefresh(const QUrl& endpoint, const QString& refreshToken, const RefreshEnd& complete);
    QUrl portalEndpoint(const QString& path) const;

    QUrl m_portalUrl;
};

} // namespace wexo
