#include "ChatGptClient.h"

#include "LineSplitter.h"
#include "StreamEvent.h"
#include "auth/AuthClient.h"
#include "auth/SessionService.h"
#include "core/CrashReporter.h"
#include "core/NetworkAccess.h"
#include "core/TokenPayload.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace wexo {

namespace {

Q_LOGGING_CATEGORY(lcRelay, "wexo.conversation", QtWarningMsg)

const QString deltaEvent = QStringLiteral("response.output_text.delta");
const QString completedEvent = QStringLiteral("response.completed");

// The access token the relay last refused (401). It is refreshed before its next use, as if it
// had expired: the relay may revoke a token before its "exp".
QString& refusedAccessToken() {
    static QString token;
    return token;
}

// One sendPrompt call: the token check, the request and the answer, read line by line.
// It deletes itself once the call has ended or the caller cancelled it.
class RelayCall : public QObject {
public:
    RelayCall(std::shared_ptr<PromptCall> call, SessionService& session, QUrl relayUrl, QJsonObject body)
        : m_call(std::move(call))
        , m_session(session)
        , m_relayUrl(std::move(relayUrl))
        , m_body(std::move(body)) {
        connect(m_call.get(), &PromptCall::cancelRequested, this, &RelayCall::end);
    }

    void start() {
        if (!m_call->isActive())
            return; // cancelled before it started; end() has run
        const auto usable = [](const QString& token) {
            return !ChatGptClient::isTokenExpired(token) && token != refusedAccessToken();
        };
        m_session.validAccessToken(this, usable, [this](const std::optional<QString>& token) {
            if (!m_call->isActive())
                return;
            if (!token)
                fail(ScreenshotPromptError::missingAPIKey());
            else
                send(*token);
        });
    }

private:
    void send(const QString& accessToken) {
        const QByteArray token = accessToken.toUtf8();
        // A stored token with line breaks in it would smuggle headers into the request: it is
        // as unusable as no token.
        if (!NetworkAccess::isSafeHeaderValue(token)) {
            qCWarning(lcRelay) << "the stored access token holds control characters";
            fail(ScreenshotPromptError::missingAPIKey());
            return;
        }
        m_accessToken = accessToken;
        QNetworkRequest request(m_relayUrl);
        request.setRawHeader("Authorization", "Bearer " + token);
        request.setRawHeader("Content-Type", "text/event-stream");
        if (const std::optional<QString> userId = AuthClient::userId()) {
            // The user id comes from an unverified token claim: one with control characters is left out.
            if (NetworkAccess::isSafeHeaderValue(userId->toUtf8()))
                request.setRawHeader("X-Wexo-UserId", userId->toUtf8());
            else
                qCWarning(lcRelay) << "left out the stored user id: it holds control characters";
        }
        // The reply keeps the body (and with it the screenshot) only until it is deleted.
        m_reply = NetworkAccess::shared().post(request, QJsonDocument(m_body).toJson(QJsonDocument::Compact));
        m_body = {};
        // The status is judged as soon as the head arrives, not when the first body bytes do.
        connect(m_reply, &QNetworkReply::metaDataChanged, this, &RelayCall::acceptHead);
        connect(m_reply, &QNetworkReply::readyRead, this, &RelayCall::onReadyRead);
        connect(m_reply, &QNetworkReply::finished, this, &RelayCall::onFinished);
    }

    void onReadyRead() {
        if (acceptHead())
            readLines();
    }

    void onFinished() {
        if (!acceptHead())
            return;
        if (!m_headAccepted) {
            // No HTTP answer arrived: sending failed, or the answer was not HTTP.
            if (m_reply->error() == QNetworkReply::NoError)
                fail(ScreenshotPromptError::failedResponse(0));
            else
                fail(ScreenshotPromptError::networkError(m_reply->error(), transportErrorDescription()),
                     QStringLiteral("network"));
            return;
        }
        if (m_reply->bytesAvailable() > 0 && !readLines())
            return;
        if (m_reply->error() != QNetworkReply::NoError) {
            failReading(transportErrorDescription());
            return;
        }
        if (const std::optional<QByteArray> last = m_lines.finish())
            handleLine(*last);
        // A completion would have ended the call: the body ended without one.
        if (m_call->isActive())
            fail(ScreenshotPromptError::missingResponseId(), QStringLiteral("streaming"));
    }

    // Checks the status once the head is there. False when the call ended because of it.
    bool acceptHead() {
        if (m_headAccepted)
            return true;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return true;
        if (status.toInt() != 200) {
            if (status.toInt() == 401)
                refusedAccessToken() = m_accessToken;
            fail(ScreenshotPromptError::failedResponse(status.toInt()), QStringLiteral("network"));
            return false;
        }
        m_headAccepted = true;
        return true;
    }

    // Handles every line the bytes received so far complete. False when the call has ended.
    bool readLines() {
        const QList<QByteArray> lines = m_lines.feed(m_reply->readAll());
        for (const QByteArray& line : lines) {
            // The caller may cancel from inside a chunk; the lines after that are not handled.
            if (!m_call->isActive())
                return false;
            handleLine(line);
        }
        if (!m_call->isActive())
            return false;
        if (m_lines.overflowed()) {
            failReading(QStringLiteral("a line is longer than %1 bytes").arg(LineSplitter::maxLineLength));
            return false;
        }
        return true;
    }

    void handleLine(const QByteArray& line) {
        const std::variant<StreamEvent, QString> decoded = StreamEvent::decode(line);
        if (const QString* error = std::get_if<QString>(&decoded)) {
            CrashReporter::shared().addBreadcrumb(CrashReporter::Level::Error, QStringLiteral("parsing"));
            const QByteArray diagnostic = QStringLiteral("Failed to parse JSON for line: %1, error: %2\n")
                                              .arg(QString::fromUtf8(line), *error)
                                              .toUtf8();
            std::fwrite(diagnostic.constData(), 1, size_t(diagnostic.size()), stdout);
            std::fflush(stdout);
            return;
        }
        const StreamEvent& event = std::get<StreamEvent>(decoded);
        if (event.type == deltaEvent && event.delta) {
            m_call->deliverChunk(*event.delta);
        } else if (event.type == completedEvent && event.response) {
            // The reply is complete: a relay that keeps the connection open must not turn it
            // into a timeout later. The rest of the body is not read. A completion without a
            // response names no reply and ends nothing.
            m_call->finish(event.response->id);
            end();
        }
    }

    QString transportErrorDescription() const {
        // Only this object aborts its reply, and it disconnects first: a cancellation seen
        // here is Qt's transfer timeout, which it reports exactly like abort().
        if (m_reply->error() == QNetworkReply::OperationCanceledError)
            return QStringLiteral("The request timed out.");
        return m_reply->errorString();
    }

    void failReading(const QString& description) {
        fail(ScreenshotPromptError::streamingFailed(QStringLiteral("Failed to read from stream: ") +
                                                    description),
             QStringLiteral("streaming"));
    }

    // Reports the error (captured first, then the breadcrumb when there is one) and ends the call.
    void fail(const ScreenshotPromptError& error, const QString& breadcrumbCategory = {}) {
        qCDebug(lcRelay) << "reply failed:" << error.caseName();
        CrashReporter::shared().capture(QStringLiteral("ScreenshotPromptError.") + error.caseName(),
                                        error.errorDescription());
        if (!breadcrumbCategory.isEmpty())
            CrashReporter::shared().addBreadcrumb(CrashReporter::Level::Error, breadcrumbCategory);
        m_call->finish(error);
        end();
    }

    // Stops the network work, if any, and deletes this call once control is back in the loop.
    void end() {
        if (m_reply) {
            // Deleting a reply that is still running aborts its request.
            m_reply->disconnect(this);
            m_reply->deleteLater();
            m_reply = nullptr;
        }
        deleteLater();
    }

    std::shared_ptr<PromptCall> m_call;
    SessionService& m_session;
    QUrl m_relayUrl;
    QJsonObject m_body;
    QString m_accessToken;
    QNetworkReply* m_reply = nullptr;
    bool m_headAccepted = false;
    LineSplitter m_lines;
};

} // namespace

ChatGptClient::ChatGptClient(SessionService& session, QUrl relayUrl)
    : m_session(session)
    , m_relayUrl(std::move(relayUrl)) {}

std::shared_ptr<PromptCall> ChatGptClient::sendPrompt(const QString& prompt,
                                                      const std::optional<QString>& image,
                                                      const std::optional<QString>& previousResponseId,
                                                      PromptCall::ChunkHandler onChunk,
                                                      PromptCall::OutcomeHandler onOutcome) {
    QJsonObject body{{QStringLiteral("prompt"), prompt}};
    if (image)
        body.insert(QStringLiteral("image"), *image);
    if (previousResponseId)
        body.insert(QStringLiteral("previousResponseId"), *previousResponseId);

    auto call = std::make_shared<PromptCall>(std::move(onChunk), std::move(onOutcome));
    auto* relayCall = new RelayCall(call, m_session, m_relayUrl, std::move(body));
    // Started from the event loop: nothing may reach the caller before this returns.
    QTimer::singleShot(0, relayCall, &RelayCall::start);
    return call;
}

bool ChatGptClient::isTokenExpired(const QString& token) {
    const QStringList segments = token.split(u'.', Qt::SkipEmptyParts);
    if (segments.size() != 3)
        return true;
    const std::optional<QJsonObject> claims = decodeTokenPayload(segments.at(1));
    if (!claims || !claims->value(u"exp").isDouble())
        return true;
    using namespace std::chrono;
    const double now = duration<double>(system_clock::now().time_since_epoch()).count();
    return now > claims->value(u"exp").toDouble();
}

} // namespace wexo
