#include "UpstreamCall.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>

namespace wexo::relay {

UpstreamCall::UpstreamCall(QNetworkReply* reply, UpstreamKind kind, QString key, int idleTimeoutMs,
                           QObject* parent)
    : QObject(parent)
    , m_reply(reply)
    , m_kind(kind)
    , m_key(std::move(key)) {
    reply->setParent(this);
    connect(reply, &QNetworkReply::readyRead, this, &UpstreamCall::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &UpstreamCall::onFinished);
    m_idle.setSingleShot(true);
    m_idle.setInterval(idleTimeoutMs);
    connect(&m_idle, &QTimer::timeout, this, &UpstreamCall::onIdle);
    m_idle.start();
}

UpstreamCall::~UpstreamCall() {
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

bool UpstreamCall::checkStarted() {
    if (!m_started && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
        m_started = true;
        emit started();
    }
    return m_started;
}

void UpstreamCall::onReadyRead() {
    if (m_over)
        return;
    m_idle.start();
    if (!checkStarted())
        return; // an error answer is read whole when it finishes
    m_buffer += m_reply->readAll();
    consumeLines();
}

void UpstreamCall::onIdle() {
    if (m_over)
        return;
    m_reply->disconnect(this);
    m_reply->abort();
    fail(m_started ? 200 : 0,
         QStringLiteral("the upstream sent nothing for %1 s").arg(m_idle.interval() / 1000.0), true);
}

void UpstreamCall::onFinished() {
    if (m_over)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        const QByteArray body = m_reply->readAll();
        return fail(status, status == 0 ? m_reply->errorString() : UpstreamFailure::messageFromBody(body));
    }
    checkStarted();
    m_buffer += m_reply->readAll();
    consumeLines();
    if (m_over)
        return;
    if (!m_buffer.isEmpty()) {
        m_buffer += '\n';
        consumeLines();
    }
    dispatchEvent();
    if (m_over)
        return;
    if (m_reply->error() != QNetworkReply::NoError)
        return fail(200, QStringLiteral("the upstream stream broke: ") + m_reply->errorString());
    if (m_kind == UpstreamKind::ChatCompletions && m_sawEnd)
        return finish(); // some servers end with a finish reason but no [DONE]
    fail(200, QStringLiteral("the upstream stream ended before the answer was complete"));
}

void UpstreamCall::consumeLines() {
    for (qsizetype end = m_buffer.indexOf('\n'); end >= 0 && !m_over; end = m_buffer.indexOf('\n')) {
        QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty()) {
            dispatchEvent();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon == 0)
            continue; // a comment, such as a keep-alive
        const QByteArray field = colon < 0 ? line : line.left(colon);
        QByteArray value = colon < 0 ? QByteArray() : line.mid(colon + 1);
        if (value.startsWith(' '))
            value.remove(0, 1);
        if (field == "data") {
            if (!m_data.isNull())
                m_data += '\n';
            m_data += value.isNull() ? QByteArray("") : value;
        } else if (field == "event") {
            m_eventName = value;
        }
    }
}

void UpstreamCall::dispatchEvent() {
    const QByteArray name = std::exchange(m_eventName, QByteArray());
    const QByteArray data = std::exchange(m_data, QByteArray());
    if (data.isNull() || m_over)
        return;
    if (m_kind == UpstreamKind::ChatCompletions && data == "[DONE]")
        return finish();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return fail(200, QStringLiteral("undecodable upstream event: ") + QString::fromUtf8(data.left(200)));
    const QJsonObject event = document.object();
    if (m_kind == UpstreamKind::ChatCompletions)
        handleChatCompletion(event);
    else
        handleResponsesEvent(
            name.isEmpty() ? event.value(QStringLiteral("type")).toString() : QString::fromUtf8(name), event);
}

void UpstreamCall::handleChatCompletion(const QJsonObject& event) {
    if (event.contains(QStringLiteral("error")))
        return fail(200, UpstreamFailure::messageFromBody(QJsonDocument(event).toJson()));
    if (event.value(QStringLiteral("usage")).isObject())
        m_usage = event.value(QStringLiteral("usage")).toObject();
    const QJsonObject choice = event.value(QStringLiteral("choices")).toArray().at(0).toObject();
    const QJsonValue content =
        choice.value(QStringLiteral("delta")).toObject().value(QStringLiteral("content"));
    if (content.isString() && !content.toString().isEmpty())
        emit delta(content.toString());
    if (choice.value(QStringLiteral("finish_reason")).isString())
        m_sawEnd = true;
}

void UpstreamCall::handleResponsesEvent(const QString& type, const QJsonObject& event) {
    const QJsonObject response = event.value(QStringLiteral("response")).toObject();
    if (type == QLatin1String("response.output_text.delta")) {
        const QString text = event.value(QStringLiteral("delta")).toString();
        if (!text.isEmpty())
            emit delta(text);
    } else if (type == QLatin1String("response.completed") || type == QLatin1String("response.incomplete")) {
        m_upstreamId = response.value(QStringLiteral("id")).toString();
        m_usage = response.value(QStringLiteral("usage")).toObject();
        finish();
    } else if (type == QLatin1String("response.failed")) {
        fail(200,
             response.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString());
    } else if (type == QLatin1String("error")) {
        fail(200, UpstreamFailure::messageFromBody(QJsonDocument(event).toJson()));
    }
}

void UpstreamCall::finish() {
    m_over = true;
    m_idle.stop();
    emit finished();
}

void UpstreamCall::fail(int status, const QString& message, bool timedOut) {
    m_over = true;
    m_idle.stop();
    emit failed(UpstreamFailure{status, UpstreamFailure::masked(message, m_key), timedOut});
}

} // namespace wexo::relay
