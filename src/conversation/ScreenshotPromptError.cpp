/*
 * Builds errors through factories that set the kind and only the fields that kind uses: a status
 * code, a message, or a network error code together with its description. errorDescription turns
 * an error into the text the user sees. caseName gives a fixed name, which the view model appends
 * to "ScreenshotPromptError." when it reports to the crash reporter.
 */
#include "ScreenshotPromptError.h"

namespace wexo {

ScreenshotPromptError ScreenshotPromptError::failedResponse(int statusCode) {
    ScreenshotPromptError e(Kind::FailedResponse);
    e.m_statusCode = statusCode;
    return e;
}

ScreenshotPromptError ScreenshotPromptError::streamingFailed(const QString& message) {
    ScreenshotPromptError e(Kind::StreamingFailed);
    e.m_message = message;
    return e;
}

ScreenshotPromptError ScreenshotPromptError::jsonParsingFailed(const QString& message) {
    ScreenshotPromptError e(Kind::JsonParsingFailed);
    e.m_message = message;
    return e;
}

ScreenshotPromptError ScreenshotPromptError::networkError(QNetworkReply::NetworkError code,
                                                          const QString& description) {
    ScreenshotPromptError e(Kind::NetworkError);
    e.m_networkError = code;
    e.m_message = description;
    return e;
}

ScreenshotPromptError ScreenshotPromptError::missingAPIKey() {
    return ScreenshotPromptError(Kind::MissingAPIKey);
}

ScreenshotPromptError ScreenshotPromptError::missingResponseId() {
    return ScreenshotPromptError(Kind::MissingResponseId);
}

ScreenshotPromptError ScreenshotPromptError::relayNotRunning(const QString& message) {
    ScreenshotPromptError e(Kind::RelayNotRunning);
    e.m_message = message;
    return e;
}

QString ScreenshotPromptError::errorDescription() const {
    switch (m_kind) {
    case Kind::FailedResponse:
        // failedResponse(401) gives "Server responded with status code: 401".
        return QStringLiteral("Server responded with status code: %1").arg(m_statusCode);
    case Kind::StreamingFailed:
        // These texts are not passed through translation, unlike the prefix that errorReply adds.
        return QStringLiteral("Streaming failed: ") + m_message;
    case Kind::JsonParsingFailed:
        return QStringLiteral("JSON parsing failed: ") + m_message;
    case Kind::NetworkError:
        return QStringLiteral("Network error: ") + m_message;
    case Kind::MissingAPIKey:
        return QStringLiteral("Something went wrong. Please sign in again.");
    case Kind::MissingResponseId:
        return QStringLiteral("Unknown server error. Please try again later");
    case Kind::RelayNotRunning:
        // Shown as given, with no prefix: the message itself tells the user what to do.
        return m_message;
    }
    // Every kind returns above, so this is reached only if m_kind holds a value outside the enum.
    Q_UNREACHABLE();
}

QString ScreenshotPromptError::caseName() const {
    switch (m_kind) {
    case Kind::FailedResponse:
        // Each name is its factory's name, so failedResponse is reported as
        // "ScreenshotPromptError.failedResponse".
        return QStringLiteral("failedResponse");
    case Kind::StreamingFailed:
        return QStringLiteral("streamingFailed");
    case Kind::JsonParsingFailed:
        return QStringLiteral("jsonParsingFailed");
    case Kind::NetworkError:
        return QStringLiteral("networkError");
    case Kind::MissingAPIKey:
        return QStringLiteral("missingAPIKey");
    case Kind::MissingResponseId:
        return QStringLiteral("missingResponseId");
    case Kind::RelayNotRunning:
        return QStringLiteral("relayNotRunning");
    }
    Q_UNREACHABLE();
}

} // namespace wexo
