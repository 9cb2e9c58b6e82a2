#include "LocalModelProbe.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

namespace wexo::relay {

QList<quint16> LocalModelProbe::ports() {
    const QString configured = qEnvironmentVariable("WEXO_RELAY_LOCAL_PORTS");
    if (configured.isEmpty())
        return {11434, 8080};
    QList<quint16> ports;
    for (const QString& part : configured.split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint port = part.trimmed().toUInt(&ok);
        if (ok && port > 0 && port <= 65535)
            ports.append(static_cast<quint16>(port));
    }
    return ports;
}

QString LocalModelProbe::pickModel(const QByteArray& modelsJson) {
    static const QRegularExpression vision(
        QStringLiteral("llava|vision|vl\\b|vl[-:.]|moondream|minicpm-v|gemma3|pixtral|mmproj"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList ids;
    for (const QJsonValue& model :
         QJsonDocument::fromJson(modelsJson).object().value(QStringLiteral("data")).toArray())
        if (const QString id = model.toObject().value(QStringLiteral("id")).toString(); !id.isEmpty())
            ids.append(id);
    for (const QString& id : ids)
        if (vision.match(id).hasMatch())
            return id;
    return ids.value(0);
}

std::optional<LocalModelProbe::Found> LocalModelProbe::find(const QList<quint16>& ports, int timeoutMs) {
    QNetworkAccessManager network;
    for (const quint16 port : ports) {
        const QUrl base(QStringLiteral("http://127.0.0.1:%1/v1").arg(port));
        QNetworkRequest request(QUrl(base.toString() + QStringLiteral("/models")));
        request.setTransferTimeout(timeoutMs);
        QNetworkReply* reply = network.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const bool ok = reply->error() == QNetworkReply::NoError &&
                        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
        const QString model = ok ? pickModel(reply->readAll()) : QString();
        delete reply;
        if (!model.isEmpty())
            return Found{base, model};
    }
    return std::nullopt;
}

} // namespace wexo::relay
