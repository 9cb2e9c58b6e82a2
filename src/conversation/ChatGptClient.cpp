#include "ChatGptClient.h"

#include "StreamEvent.h"
#include "StreamingPost.h"
#include "auth/AuthClient.h"
#include "auth/SessionService.h"
#include "core/CrashReporter.h"
#include "core/NetworkAccess.h"
#include "core/RelayConnection.h"
#include "core/StandardOutput.h"
#include "core/TokenPayload.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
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
    RelayCall(std::shared_ptr<PromptCall> call, SessionService& session, QUrl relayUrl,
              RelayConnection* relay, QJsonObject body)
        : m_call(std::move(call))
        , m_session(session)
        , m_relayUrl(std::move(relayUrl))
        , m_relay(relay)
        , m_body(QJsonDocument(body).toJson(QJsonDocument::Compact)) {
        connect(m_call.get(), &PromptCall::cancelRequested, this, &RelayCall::end);
    }

    void start() {
        if (!m_call->isActive())
            return; // cancelled before it started; end() has run
        // A relay not known to answer is found (or started) first: asking the portal for a new
        // token where nothing answers would sign the user out.
        if (m_relay && m_relay->status() != RelayConnection::Status::Answering)
            reachRelay([this] { askForToken(); });
        else
            askForToken();
    }

private:
    void reachRelay(std::function<void()> then) {
        m_relayReached = true;
        m_relay->reach(this, [this, then = std::move(then)](bool answering) {
            if (!m_call->isActive())
                return;
            if (answering)
                then();
            else
                fail(ScreenshotPromptError::relayNotRunning(m_relay ? m_relay->problem() : QString()),
                     QStringLiteral("network"));
        });
    }

    void askForToken() {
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
        QNetworkRequest request(m_relay ? m_relay->relayUrl() : m_relayUrl);
        request.setRawHeader("Authorization", "Bearer " + token);
        request.setRawHeader("Content-Type", "text/event-stream");
        if (const std::optional<QString> userId = AuthClient::userId()) {
            // The user id comes from an unverified token claim: one with control characters is left out.
            if (NetworkAccess::isSafeHeaderValue(userId->toUtf8()))
                request.setRawHeader("X-Wexo-UserId", userId->toUtf8());
            else
                qCWarning(lcRelay) << "left out the stored user id: it holds control characters";
        }
        m_post = new StreamingPost(
            NetworkAccess::shared(), request, m_body,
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
            // A relay that restarted elsewhere, or stopped, is looked for once more.
            if (failure.networkError == QNetworkReply::ConnectionRefusedError && m_relay && !m_relayReached) {
                reachRelay([this] { send(m_accessToken); });
                return;
            }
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
        // Answered: the request is not sent again, so its body is let go.
        m_body = {};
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
    SessionService& m_session;
    QUrl m_relayUrl;
    QPointer<RelayConnection> m_relay;
    // Whether the relay was looked for in this call: once is enough.
    bool m_relayReached = false;
    // The request's body, kept (shared with the request) until the relay answers, for sending it
    // again to a relay found elsewhere.
    QByteArray m_body;
    QString m_accessToken;
    StreamingPost* m_post = nullptr;
};

} // namespace

ChatGptClient::ChatGptClient(SessionService& session, QUrl relayUrl)
    : m_session(session)
    , m_relayUrl(std::move(relayUrl)) {}

ChatGptClient::ChatGptClient(SessionService& session, RelayConnection& relay)
    : m_session(session)
    , m_relay(&relay) {}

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
    auto* relayCall = new RelayCall(call, m_session, m_relayUrl, m_relay, std::move(body));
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
