/*
 * Turns a streaming reply into started, delta, finished and failed signals. Bytes are buffered and
 * split into lines, data lines gather into one event, and a blank line or the end of the stream
 * dispatches it. Once m_over is set, all later input is ignored, so finished and failed together
 * fire at most once.
 */
#include "UpstreamCall.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

namespace wexo::devserver {

UpstreamCall::UpstreamCall(QNetworkReply* reply, QObject* parent)
    : QObject(parent)
    , m_reply(reply) {
    // Owning the reply ties its life to this call.
    reply->setParent(this);
    connect(reply, &QNetworkReply::readyRead, this, &UpstreamCall::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &UpstreamCall::onFinished);
}

UpstreamCall::~UpstreamCall() {
    if (m_reply) {
        // Disconnecting first keeps the finished signal that abort emits from reaching onFinished
        // while this object is being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

bool UpstreamCall::checkStarted() {
    // Any status but 200, including 0 before headers arrive, leaves the call unstarted; started is
    // emitted only once.
    if (!m_started && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
        m_started = true;
        emit started();
    }
    return m_started;
}

void UpstreamCall::onReadyRead() {
    if (m_over || !checkStarted())
        return; // an error answer is read whole when it finishes
    m_buffer += m_reply->readAll();
    consumeLines(false);
}

void UpstreamCall::onFinished() {
    if (m_over)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A network error or a non-200 status fails with that status; the reason tells whether the
    // stream broke after starting.
    if (m_reply->error() != QNetworkReply::NoError || !checkStarted()) {
        m_over = true;
        const QString reason = m_started
                                   ? QStringLiteral("the upstream stream broke: ") + m_reply->errorString()
                                   : m_reply->errorString();
        emit failed(status, reason);
        return;
    }
    m_buffer += m_reply->readAll();
    // With atEnd set, a last line without a newline is still read and its event dispatched.
    consumeLines(true);
    if (!m_over) {
        m_over = true;
        emit finished();
    }
}

void UpstreamCall::consumeLines(bool atEnd) {
    for (;;) {
        if (m_over)
            return;
        // Example: the buffer "data: a\n\ndata: b" yields "data: a", then an empty line that
        // dispatches a; "data: b" waits for more bytes or the end.
        qsizetype end = m_buffer.indexOf('\n');
        if (end < 0) {
            if (!atEnd)
                return;
            end = m_buffer.size();
        }
        QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty()) {
            dispatchEvent();
        } else if (line.startsWith("data:")) {
            QByteArray value = line.mid(5);
            if (value.startsWith(' '))
                value.remove(0, 1);
            // Several data lines of one event join with newlines; a null m_data means no data line
            // yet, unlike an empty one.
            if (!m_data.isNull())
                m_data += '\n';
            m_data += value;
        } // comments (":...") and other fields carry nothing we need
        if (atEnd && m_buffer.isEmpty()) {
            dispatchEvent();
            return;
        }
    }
}

void UpstreamCall::dispatchEvent() {
    if (m_data.isNull())
        return;
    const QByteArray data = m_data;
    m_data = QByteArray();
    // [DONE] finishes the call; m_over then stops consumeLines from reading further lines.
    if (data == "[DONE]") {
        m_over = true;
        emit finished();
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return fail(QStringLiteral("undecodable upstream event"));
    const QJsonObject event = document.object();
    if (event.contains(QStringLiteral("error")))
        return fail(QStringLiteral("the upstream reported an error: ") +
                    QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)));
    const QJsonValue content = event.value(QStringLiteral("choices"))
                                   .toArray()
                                   .at(0)
                                   .toObject()
                                   .value(QStringLiteral("delta"))
                                   .toObject()
                                   .value(QStringLiteral("content"));
    if (content.isString() && !content.toString().isEmpty())
        emit delta(content.toString());
}

void UpstreamCall::fail(const QString& reason) {
    m_over = true;
    // Failures found in the body report status 200, since the HTTP answer itself succeeded.
    emit failed(200, reason);
}

} // namespace wexo::devserver
