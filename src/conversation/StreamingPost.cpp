#include "StreamingPost.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace wexo {

StreamingPost::StreamingPost(QNetworkAccessManager& network, const QNetworkRequest& request,
                             const QByteArray& body, Handlers handlers)
    : m_handlers(std::move(handlers)) {
    // The reply keeps the body (and with it any screenshot) only until it is deleted.
    m_reply = network.post(request, body);
    // The status is judged as soon as the head arrives, not when the first body bytes do.
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &StreamingPost::acceptHead);
    connect(m_reply, &QNetworkReply::readyRead, this, &StreamingPost::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &StreamingPost::onFinished);
}

void StreamingPost::stop() {
    if (m_stopped)
        return;
    m_stopped = true;
    if (m_reply) {
        // Deleting a reply that is still running aborts its request.
        m_reply->disconnect(this);
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    deleteLater();
}

void StreamingPost::onReadyRead() {
    if (acceptHead())
        readLines();
}

void StreamingPost::onFinished() {
    if (!acceptHead())
        return;
    if (!m_headAccepted) {
        if (m_reply->error() == QNetworkReply::NoError)
            fail({Failure::Kind::NoAnswer, 0, QNetworkReply::NoError, {}});
        else
            fail({Failure::Kind::Sending, 0, m_reply->error(), transportErrorDescription()});
        return;
    }
    if (m_reply->bytesAvailable() > 0 && !readLines())
        return;
    if (m_reply->error() != QNetworkReply::NoError) {
        fail({Failure::Kind::Reading, 200, m_reply->error(), transportErrorDescription()});
        return;
    }
    if (const std::optional<QByteArray> last = m_lines.finish()) {
        m_handlers.line(*last);
        if (m_stopped)
            return;
    }
    const auto finished = m_handlers.finished;
    stop();
    finished();
}

bool StreamingPost::acceptHead() {
    if (m_stopped)
        return false;
    if (m_headAccepted)
        return true;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return true;
    if (status.toInt() != 200) {
        fail({Failure::Kind::Status, status.toInt(), QNetworkReply::NoError, {}});
        return false;
    }
    m_headAccepted = true;
    return true;
}

bool StreamingPost::readLines() {
    const QList<QByteArray> lines = m_lines.feed(m_reply->readAll());
    for (const QByteArray& line : lines) {
        m_handlers.line(line);
        // A handler may stop the exchange; the lines after that are not handed on.
        if (m_stopped)
            return false;
    }
    if (m_lines.overflowed()) {
        fail({Failure::Kind::Reading, 200, QNetworkReply::NoError,
              QStringLiteral("a line is longer than %1 bytes").arg(LineSplitter::maxLineLength)});
        return false;
    }
    return true;
}

QString StreamingPost::transportErrorDescription() const {
    // Only this object aborts its reply, and it disconnects first: a cancellation seen here is
    // Qt's transfer timeout, which it reports exactly like abort().
    if (m_reply->error() == QNetworkReply::OperationCanceledError)
        return QStringLiteral("The request timed out.");
    return m_reply->errorString();
}

void StreamingPost::fail(const Failure& failure) {
    const auto failed = m_handlers.failed;
    stop();
    failed(failure);
}

} // namespace wexo
