/*
 * Drives one QNetworkReply to exactly one finished or failed signal. Incoming bytes go through
 * m_reader into events, each event goes through m_decoder into text, and the text is emitted as
 * delta. finish and fail set m_over, after which every slot returns at once. The idle timer
 * restarts on each read and, if it fires, aborts the reply. A receiver may delete the call from a
 * signal, so members are touched after an emit only once a QPointer shows the call is still alive.
 */
#include "UpstreamCall.h"

#include <QNetworkReply>

namespace wexo::relay {

UpstreamCall::UpstreamCall(QNetworkReply* reply, UpstreamKind kind, QString key, int idleTimeoutMs,
                           QObject* parent)
    : QObject(parent)
    , m_reply(reply)
    , m_key(std::move(key))
    , m_decoder(kind) {
    // Reparenting makes the reply die with the call.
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
        // The call disconnects first so that abort's finished signal does not reach onFinished
        // while the call is being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

bool UpstreamCall::checkStarted() {
    // Only status 200 counts as started; an error answer such as a 500 is never fed to the reader.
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
    const QPointer<UpstreamCall> alive(this);
    // Reset on each read, so thinking is emitted for a read that produced no text, such as
    // reasoning events or a keep-alive comment.
    m_gaveText = false;
    take(m_reader.feed(m_reply->readAll()));
    if (alive && !m_over && !m_gaveText)
        emit thinking();
}

void UpstreamCall::onIdle() {
    if (m_over)
        return;
    // As in the destructor, the call disconnects before abort so onFinished cannot report a second
    // failure. The status is 200 if the stream had begun, 0 if nothing answered.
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
        // Status 0 means no HTTP answer came (refused connection, unknown host), so Qt's error
        // text is used; otherwise the error body's message.
        return fail(status, status == 0 ? m_reply->errorString() : UpstreamFailure::messageFromBody(body));
    }
    checkStarted();
    // The last bytes are read first; finish then yields an event that ended without its blank
    // line.
    take(m_reader.feed(m_reply->readAll()));
    if (!m_over)
        take(m_reader.finish());
    if (m_over)
        return;
    // The answer began with 200 but the connection failed partway.
    if (m_reply->error() != QNetworkReply::NoError)
        return fail(200, QStringLiteral("the upstream stream broke: ") + m_reply->errorString());
    // end decides: chat completions that saw a finish reason without [DONE] finish; anything else
    // still reading fails.
    m_decoder.end();
    if (m_decoder.state() == UpstreamDecoder::State::Finished)
        finish();
    else
        fail(200, m_decoder.failure());
}

void UpstreamCall::take(const QList<EventStreamReader::Event>& events) {
    const QPointer<UpstreamCall> alive(this); // a receiver of delta may delete the call
    for (const EventStreamReader::Event& event : events) {
        const QString text = m_decoder.take(event);
        if (!text.isEmpty()) {
            m_gaveText = true;
            emit delta(text);
        }
        if (!alive || m_over)
            return;
        if (m_decoder.state() == UpstreamDecoder::State::Finished)
            return finish();
        if (m_decoder.state() == UpstreamDecoder::State::Failed)
            return fail(200, m_decoder.failure());
    }
    // Overflow is checked after the batch, so complete events read before it are still delivered.
    if (m_reader.overflowed()) {
        m_reply->disconnect(this);
        m_reply->abort();
        fail(200, QStringLiteral("the upstream sent a line or event over %1 MiB")
                      .arg(EventStreamReader::kMaxBytes / (1024 * 1024)));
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
    // The message is masked with the key before it leaves the call.
    emit failed(UpstreamFailure{status, UpstreamFailure::masked(message, m_key), timedOut});
}

} // namespace wexo::relay
