#include "UpstreamFailure.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace wexo::relay {

namespace {

constexpr int kMaxMessageLength = 500;

} // namespace

int UpstreamFailure::relayStatus() const {
    if (timedOut)
        return 504;
    return upstreamStatus == 429 ? 429 : 502;
}

QString UpstreamFailure::messageFromBody(const QByteArray& body) {
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const QJsonValue error = object.value(QStringLiteral("error"));
    QString message;
    if (error.isObject())
        message = error.toObject().value(QStringLiteral("message")).toString();
    else if (error.isString())
        message = error.toString();
    if (message.isEmpty())
        message = object.value(QStringLiteral("message")).toString();
    if (message.isEmpty())
        message = QString::fromUtf8(body).simplified();
    return message.left(kMaxMessageLength);
}

} // namespace wexo::relay
