#pragma once

#include <QNetworkReply>
#include <QString>

namespace wexo {

// Every way a reply can fail, with the text the transcript shows for it.
class ScreenshotPromptError {
public:
    enum class Kind {
        FailedResponse,
        StreamingFailed,
        JsonParsingFailed,
        NetworkError,
        MissingAPIKey,
        MissingResponseId,
        RelayNotRunning
    };

    // The relay answered with a status other than 200; 0 when the answer was not HTTP.
    static ScreenshotPromptError failedResponse(int statusCode);
    static ScreenshotPromptError streamingFailed(const QString& message);
    static ScreenshotPromptError jsonParsingFailed(const QString& message);
    // The transport error of the request, with the network layer's own description of it.
    static ScreenshotPromptError networkError(QNetworkReply::NetworkError code, const QString& description);
    static ScreenshotPromptError missingAPIKey();
    static ScreenshotPromptError missingResponseId();
    // No relay answers and none could be started; message says why and how to fix it.
    static ScreenshotPromptError relayNotRunning(const QString& message);

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_statusCode; }
    // The message of streamingFailed, jsonParsingFailed and relayNotRunning, the description of
    // networkError.
    const QString& message() const { return m_message; }
    QNetworkReply::NetworkError networkErrorCode() const { return m_networkError; }

    QString errorDescription() const;
    // The case's name, e.g. "failedResponse", for error reports.
    QString caseName() const;

    friend bool operator==(const ScreenshotPromptError&, const ScreenshotPromptError&) = default;

private:
    explicit ScreenshotPromptError(Kind kind)
        : m_kind(kind) {}

    Kind m_kind;
    int m_statusCode = 0;
    QString m_message;
    QNetworkReply::NetworkError m_networkError = QNetworkReply::NoError;
};

} // namespace wexo
