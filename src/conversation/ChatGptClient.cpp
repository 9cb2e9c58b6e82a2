#include "ChatGptClient.h"

#include "LineSplitter.h"
#include "StreamEvent.h"
#include "auth/AuthClient.h"
#include "auth/TokenStore.h"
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
        if (!ChatGptClient::isTokenExpired(*token)) {
            send(*token);
            return;
        }
        qCDebug(lcRelay) << "access token expired; refreshing it first";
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
        QNetworkRequest request(m_relayUrl);
        request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
        request.setRawHeader("Content-Type", "text/event-stream");
        if (const std::optional<QString> userId = AuthClient::userId())
            request.setRawHeader("X-Wexo-UserId", userId->toUtf8());
        // The reply keeps the body (and with it the screenshot) only until it is deleted.
        m_reply = NetworkAccess::shared().post(request, QJsonDocument(m_body).toJson(QJsonDocument::Compact));
        m_body = {};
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
        if (!m_call->isActive())
            return;
        if (!m_replyId) {
            fail(ScreenshotPromptError::missingResponseId(), QStringLiteral("streaming"));
            return;
        }
        m_call->finish(*m_replyId);
        end();
    }

    // Checks the status once the head is there. False when the call ended because of it.
    bool acceptHead() {
        if (m_headAccepted)
            return true;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return true;
        if (status.toInt() != 200) {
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
        if (event.type == deltaEvent && event.delta)
            m_call->deliverChunk(*event.delta);
        else if (event.type == completedEvent)
            m_replyId = event.response ? std::optional(event.response->id) : std::nullopt;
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
    QUrl m_relayUrl;
    QUrl m_portalUrl;
    QJsonObject m_body;
    QNetworkReply* m_reply = nullptr;
    bool m_headAccepted = false;
    LineSplitter m_lines;
    std::optional<QString> m_replyId;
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
