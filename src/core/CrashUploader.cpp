/*
 * Derives the collector's endpoint from a DSN and posts events through the shared NetworkAccess
 * client, removing the report file of an event once it is settled.
 */
#include "CrashUploader.h"

#include "core/BuildConfig.h"
#include "core/NetworkAccess.h"

#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>

#include <algorithm>

namespace wexo {

namespace {

Q_LOGGING_CATEGORY(lcCrashUpload, "wexo.crash", QtWarningMsg)

} // namespace

CrashUploader::Endpoint CrashUploader::endpointForDsn(const QString& dsn) {
    const QUrl url(dsn, QUrl::StrictMode);
    if (dsn.isEmpty() || !BuildConfig::isAllowedServiceUrl(url) || url.userName().isEmpty())
        return {};
    QString path = url.path();
    if (path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString projectId = path.mid(slash + 1);
    if (slash < 0 || projectId.isEmpty() || !std::all_of(projectId.begin(), projectId.end(), [](QChar c) {
            return c.isDigit() && c.unicode() < 128;
        }))
        return {};
    QUrl endpoint;
    endpoint.setScheme(url.scheme());
    endpoint.setHost(url.host());
    // port() is -1 when the DSN names no port, which leaves the endpoint's port unset.
    endpoint.setPort(url.port());
    endpoint.setPath(path.left(slash) + QStringLiteral("/api/") + projectId + QStringLiteral("/events"));
    return {endpoint, url.userName()};
}

void CrashUploader::send(const QJsonObject& event, const QString& reportPath) {
    QNetworkRequest request(m_endpoint.url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("X-Wexo-Crash-Key", m_endpoint.key.toUtf8());
    QNetworkReply* reply =
        NetworkAccess::shared().post(request, QJsonDocument(event).toJson(QJsonDocument::Compact));
    connect(reply, &QNetworkReply::finished, this, [reply, reportPath] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Status 0 means no HTTP answer arrived. A 201 settles quietly and a 404 settles but is
        // logged; a 503 or a transport failure is logged and keeps the file for a retry.
        const bool delivered = status != 0 && status < 500;
        if (status / 100 != 2)
            qCInfo(lcCrashUpload) << "Crash event upload failed:" << status << reply->errorString();
        if (delivered && !reportPath.isEmpty())
            QFile::remove(reportPath);
    });
}

} // namespace wexo
