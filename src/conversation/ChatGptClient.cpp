#include "ChatGptClient.h"

#include "StreamEvent.h"
#include "StreamingPost.h"
#include "auth/AuthClient.h"
#include "auth/TokenStore.h"
#include "core/CrashReporter.h"
#include "core/NetworkAccess.h"
#include "core/StandardOutput.h"
#include "core/TokenPayload.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <chrono>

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
    RelayCall(std::shared_ptr<PromptCall> call, QUrl relayUrl, QUrl portalUrl, QJsonObject body)
        : m_call(std::move(call))
        , m_relayUrl(std::move(relayUrl))
        , m_portalUrl(std::move(portalUrl))
        , m_body(std::move(body)) {
        connect(m_call.get(), &PromptCall::cancelRequested, this, &RelayCall::end);
    }

    void start() {
        if (!m_call->isActive())
            return; // cancelled before it started; end() has run
        const std::optional<QString> token = readKeychainValue(AuthClient::accessTokenKey);
        if (!token) {
            fail(ScreenshotPromptError::missingAPIKey());
            return;
        }
        if (!ChatGptClient::isTokenExpired(*token) && *token != refusedAccessToken()) {
            send(*token);
            return;
        }
        qCDebug(lcRelay) << "access token expired or refused; refreshing it first";
        AuthClient(m_portalUrl).refreshAccessToken(this, [this](bool refreshed) {
            if (!m_call->isActive())
                return;
            // The new token is used as it is, even if it has expired already.
            const std::optional<QString> token =
                refreshed ? readKeychainValue(AuthClient::accessTokenKey) : std::nullopt;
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
        const QByteArray body = QJsonDocument(m_body).toJson(QJsonDocument::Compact);
        m_body = {};
        m_post = new StreamingPost(
            NetworkAccess::shared(), request, body,
            {.line = [this](const QByteArray& line) { handleLine(line); },
             .finished = [this] { bodyEnded(); },
             .failed = [this](const StreamingPost::Failure& failure) { postFailed(failure); }});
    }

    void bodyEnded() {
        m_post = nullptr;
        // A completion would have ended the call: the body ended without one.
        if (m_call->isActive())
            fail(ScreenshotPromptError::missingResponseId(), QStringLiteral("streaming"));
    }

    void postFailed(const StreamingPost::Failure& failure) {
        m_post = nullptr;
        using Kind = StreamingPost::Failure::Kind;
        switch (failure.kind) {
        case Kind::Status:
            if (failure.status == 401)
                refusedAccessToken() = m_accessToken;
            fail(ScreenshotPromptError::failedResponse(failure.status), QStringLiteral("network"));
            return;
        case Kind::NoAnswer:
            fail(ScreenshotPromptError::failedResponse(0));
            return;
        case Kind::Sending:
            fail(ScreenshotPromptError::networkError(failure.networkError, failure.description),
                 QStringLiteral("network"));
            return;
        case Kind::Reading:
            fail(ScreenshotPromptError::streamingFailed(QStringLiteral("Failed to read from stream: ") +
                                                        failure.description),
                 QStringLiteral("streaming"));
            return;
        }
    }

    void handleLine(const QByteArray& line) {
        const std::variant<StreamEvent, QString> decoded = StreamEvent::decode(line);
        if (const QString* error = std::get_if<QString>(&decoded)) {
            CrashReporter::shared().addBreadcrumb(CrashReporter::Level::Error, QStringLiteral("parsing"));
            writeStandardOutputLine(QStringLiteral("Failed to parse JSON for line: %1, error: %2")
                                        .arg(QString::fromUtf8(line), *error));
            return;
        }
        const StreamEvent& event = std::get<StreamEvent>(decoded);
        if (event.type == deltaEvent && event.delta) {
            // The caller may cancel from inside a chunk: that ends this call, and with it the
            // reading of the lines after this one.
            m_call->deliverChunk(*event.delta);
        } else if (event.type == completedEvent && event.response) {
            // The reply is complete: a relay that keeps the connection open must not turn it
            // into a timeout later. The rest of the body is not read. A completion without a
            // response names no reply and ends nothing.
            m_call->finish(event.response->id);
            end();
        }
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
        if (m_post) {
            m_post->stop();
            m_post = nullptr;
        }
        deleteLater();
    }

    std::shared_ptr<PromptCall> m_call;
    QUrl m_relayUrl;
    QUrl m_portalUrl;
    QJsonObject m_body;
    QString m_accessToken;
    StreamingPost* m_post = nullptr;
};

} // namespace

ChatGptClient::ChatGptClient(QUrl relayUrl, QUrl portalUrl)
    : m_relayUrl(std::move(relayUrl))
    , m_portalUrl(std::move(portalUrl)) {}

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
    auto* relayCall = new RelayCall(call, m_relayUrl, m_portalUrl, std::move(body));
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
