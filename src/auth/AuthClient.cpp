#include "AuthClient.h"

#include "KeyringQueue.h"
#include "core/AnalyticsManager.h"
#include "core/AppNotifications.h"
#include "core/NetworkAccess.h"
#include "core/TokenPayload.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>

namespace wexo {

namespace {

Q_LOGGING_CATEGORY(lcAuth, "wexo.auth", QtWarningMsg)

// The application's settings, where the user id is kept.
std::unique_ptr<QSettings> openSettings() {
    return std::make_unique<QSettings>(QStringLiteral("Wexo"), QStringLiteral("Wexo"));
}

QNetworkReply* postJson(const QUrl& url, const QJsonObject& body) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return NetworkAccess::shared().post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// A reply that failed before any HTTP answer arrived. Nothing here aborts a reply, so a
// cancellation can only be the transfer timeout, which Qt reports the same way.
QString transportErrorDescription(const QNetworkReply& reply) {
    if (reply.error() == QNetworkReply::OperationCanceledError)
        return QStringLiteral("The request timed out.");
    return reply.errorString();
}

// Sending failed: no HTTP answer arrived, or the answer broke off before its end. Network-layer
// and proxy errors are numbered below the errors that Qt derives from an HTTP status.
bool sendingFailed(const QNetworkReply& reply) {
    return !reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() ||
           (reply.error() != QNetworkReply::NoError && reply.error() < QNetworkReply::ContentAccessDenied);
}

// The value of the first query item named "code", as URL query items are read: items split at
// "&", name and value at the first "=", both percent-decoded. None when that item has no "=".
std::optional<QString> firstCode(const QByteArray& encodedQuery) {
    for (const QByteArray& item : encodedQuery.split('&')) {
        const qsizetype equals = item.indexOf('=');
        if (QUrl::fromPercentEncoding(item.left(equals < 0 ? item.size() : equals)) != u"code")
            continue;
        if (equals < 0)
            return std::nullopt;
        return QUrl::fromPercentEncoding(item.mid(equals + 1));
    }
    return std::nullopt;
}

// The host as written in the URL text, without user info and port; empty when there is none.
QString rawHost(const QString& url, qsizetype schemeEnd) {
    if (!QStringView(url).sliced(schemeEnd + 1).startsWith(u"//"))
        return {};
    const qsizetype start = schemeEnd + 3;
    qsizetype end = start;
    while (end < url.size() && url[end] != u'/' && url[end] != u'?' && url[end] != u'#')
        ++end;
    QStringView authority = QStringView(url).sliced(start, end - start);
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0)
        authority = authority.sliced(at + 1);
    if (const qsizetype colon = authority.lastIndexOf(u':'); colon >= 0 && !authority.endsWith(u']'))
        authority = authority.first(colon);
    return authority.toString();
}

} // namespace

AuthClient::AuthClient(QUrl portalUrl)
    : m_portalUrl(std::move(portalUrl)) {}

void AuthClient::handleAuthCallback(const QString& url) const {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || !parsed.hasQuery())
        return;
    // QUrl lower-cases scheme and host; the callback must match them exactly, so they are
    // checked on the text as received.
    const qsizetype schemeEnd = url.indexOf(u':');
    if (schemeEnd < 0 || QStringView(url).first(schemeEnd) != u"wexo" || rawHost(url, schemeEnd) != u"auth")
        return;
    const std::optional<QString> code = firstCode(parsed.query(QUrl::FullyEncoded).toUtf8());
    if (!code)
        return;
    qCDebug(lcAuth) << "sign-in callback received, exchanging its code";
    exchangeCode(*code);
}

void AuthClient::exchangeCode(const QString& code) const {
    QNetworkReply* reply =
        postJson(portalEndpoint(QStringLiteral("/api/auth/exchange")), {{QStringLiteral("code"), code}});
    // Only the body counts: whatever the status or transport error, both tokens in it are a
    // success. A redirect is the exception: it is not followed, and its body is not the portal's answer.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        reply->deleteLater();
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 == 3) {
            qCDebug(lcAuth) << "code exchange answered with a redirect; nothing stored";
            return;
        }
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
        const QJsonValue accessToken = document.object().value(u"access_token");
        const QJsonValue refreshToken = document.object().value(u"refresh_token");
        if (!document.isObject() || !accessToken.isString() || !refreshToken.isString()) {
            qCDebug(lcAuth) << "code exchange answered without both tokens; nothing stored";
            return;
        }
        KeyringQueue::save(accessToken.toString(), accessTokenKey);
        KeyringQueue::save(refreshToken.toString(), refreshTokenKey, &AppNotifications::shared(),
                           [] { AppNotifications::shared().postAuthStatusChanged(); });
        AuthClient().setUserId(tokenClaims(accessToken.toString()));
    });
}

void AuthClient::refreshAccessToken(QObject* context, std::function<void(bool)> done) const {
    // Ends the refresh: a failure signs out (and a transport failure is reported); once the
    // keyring holds the outcome, it is announced and done runs.
    auto complete = [receiver = QPointer<QObject>(context),
                     done = std::move(done)](bool ok, const std::optional<QString>& transportError) {
        if (!ok)
            AuthClient().signOut();
        if (transportError)
            AnalyticsManager::shared().trackError(*transportError, QStringLiteral("token_refresh"));
        KeyringQueue::whenDone(&AppNotifications::shared(), [receiver, done, ok] {
            AppNotifications::shared().postAuthStatusChanged();
            if (receiver)
                QMetaObject::invokeMethod(
                    receiver, [done, ok] { done(ok); }, Qt::QueuedConnection);
        });
    };

    const QUrl endpoint = portalEndpoint(QStringLiteral("/api/auth/refresh"));
    KeyringQueue::read(refreshTokenKey, &AppNotifications::shared(),
                       [endpoint, complete](const std::optional<QString>& refreshToken) {
                           if (!refreshToken) {
                               qCDebug(lcAuth) << "no refresh token stored";
                               complete(false, std::nullopt);
                               return;
                           }
                           postRefresh(endpoint, *refreshToken, complete);
                       });
}

void AuthClient::postRefresh(const QUrl& endpoint, const QString& refreshToken, const RefreshEnd& complete) {
    QNetworkReply* reply = postJson(endpoint, {{QStringLiteral("refresh_token"), refreshToken}});
    // A refusal is known from the head: a slow or stalled body does not hold the user up.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, complete] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() || status.toInt() == 200)
            return;
        qCDebug(lcAuth) << "token refresh refused with status" << status.toInt();
        reply->disconnect(reply); // this handler's and the one below, not the manager's
        reply->abort();
        reply->deleteLater();
        complete(false, std::nullopt);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, complete] {
        reply->deleteLater();
        if (sendingFailed(*reply)) {
            qCDebug(lcAuth) << "token refresh failed:" << reply->error();
            complete(false, transportErrorDescription(*reply));
            return;
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
        const QJsonValue accessToken = document.object().value(u"access_token");
        if (status != 200 || !document.isObject() || !accessToken.isString()) {
            qCDebug(lcAuth) << "token refresh refused with status" << status;
            complete(false, std::nullopt);
            return;
        }
        // A new refresh token in the answer is not taken: the stored one stays.
        const QString token = accessToken.toString();
        KeyringQueue::save(token, accessTokenKey, &AppNotifications::shared(), [complete, token] {
            AuthClient().setUserId(tokenClaims(token));
            complete(true, std::nullopt);
        });
    });
}

void AuthClient::signOut() const {
    KeyringQueue::remove(accessTokenKey);
    KeyringQueue::remove(refreshTokenKey);
    openSettings()->remove(userIdKey);
}

void AuthClient::setUserId(const std::optional<QString>& userId) const {
    if (userId)
        openSettings()->setValue(userIdKey, *userId);
    else
        openSettings()->remove(userIdKey);
}

std::optional<QString> AuthClient::userId() {
    const QVariant value = openSettings()->value(userIdKey);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QString> AuthClient::tokenClaims(const QString& token) {
    const QStringList segments = token.split(u'.');
    if (segments.size() < 2)
        return std::nullopt;
    const std::optional<QJsonObject> claims = decodeTokenPayload(segments.at(1));
    if (!claims || !claims->value(u"userId").isString())
        return std::nullopt;
    return claims->value(u"userId").toString();
}

QUrl AuthClient::portalEndpoint(const QString& path) const {
    QUrl url = m_portalUrl;
    url.setPath(path);
    return url;
}

} // namespace wexo
