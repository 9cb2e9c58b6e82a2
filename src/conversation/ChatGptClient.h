#pragma once

#include "AiClientProtocol.h"
#include "core/BuildConfig.h"

#include <QUrl>

namespace wexo {

// The reply source the application uses: the relay's request and events over a StreamingPost.
// It posts the question to the relay and turns the answer's lines into chunks until the
// completion event names the reply.
// Before each request it checks the stored access token and has it refreshed when it has
// expired or the relay refused it (401) before. Failures are reported to the crash reporter and
// end the call with a ScreenshotPromptError; a call the caller cancelled reports nothing.
class ChatGptClient : public AiClientProtocol {
public:
    explicit ChatGptClient(QUrl relayUrl = BuildConfig::relayUrl(),
                           QUrl portalUrl = BuildConfig::portalUrl());

    std::shared_ptr<PromptCall> sendPrompt(const QString& prompt, const std::optional<QString>& image,
                                           const std::optional<QString>& previousResponseId,
                                           PromptCall::ChunkHandler onChunk,
                                           PromptCall::OutcomeHandler onOutcome) override;

    // Whether the token must be refreshed before use: it does not have three segments, its
    // payload does not decode to claims with a numeric "exp", or the time is past "exp".
    static bool isTokenExpired(const QString& token);

private:
    QUrl m_relayUrl;
    QUrl m_portalUrl;
};

} // namespace wexo
