/*
 * Turns an upstream failure into what the relay reports. It chooses the relay's own HTTP status
 * and a plain message for the client by cause. It also pulls the upstream's message out of an
 * error body and hides credentials in it before it is logged or shown.
 */
#include "UpstreamFailure.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace wexo::relay {

namespace {

constexpr int kMaxMessageLength = 500;

} // namespace

int UpstreamFailure::relayStatus() const {
    // A timeout gives 504 whatever the status; a 429 passes through; everything else, 401
    // included, becomes 502.
    if (timedOut)
        return 504;
    return upstreamStatus == 429 ? 429 : 502;
}

QString UpstreamFailure::clientMessage() const {
    if (timedOut)
        return QStringLiteral("The model did not answer in time.");
    switch (upstreamStatus) {
    case 0:
        return QStringLiteral("The model's server cannot be reached.");
    case 401:
    case 403:
        return QStringLiteral("The model's service refused the relay's key.");
    case 404:
        return QStringLiteral("The model's service does not know the model.");
    case 429:
        return QStringLiteral("The model's service is busy or over its quota; try again later.");
    default:
        return QStringLiteral("The model's service failed to answer.");
    }
}

// The known key is replaced literally first, then by pattern. A 24-character run with letters only
// stays as it is, since both lookaheads require a digit and a letter.
QString UpstreamFailure::masked(const QString& message, const QString& key) {
    // Bearer values, prefixed keys (sk-..., also shown cut or starred) and long runs that mix
    // letters and digits, as keys and tokens do.
    static const QRegularExpression credentials(
        QStringLiteral(R"((?i)\bbearer\s+\S+|\b(?:sk|pk|rk|key)[-_][A-Za-z0-9_*.\-]{6,}|)"
                       R"(\b(?=[A-Za-z_\-]*\d)(?=[0-9_\-]*[A-Za-z])[A-Za-z0-9_\-]{24,}\b)"));
    QString text = message;
    if (!key.isEmpty())
        text.replace(key, QStringLiteral("[hidden]"));
    return text.replace(credentials, QStringLiteral("[hidden]"));
}

// The message is looked for in this order: {"error":{"message":…}}, {"error":"…"}, then
// {"message":…}. A body that is none of these, for example HTML, is used whole with its whitespace
// collapsed. In every case it is cut to 500 characters.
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
