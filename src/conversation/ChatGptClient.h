#pragma once

#include "AiClientProtocol.h"
#include "core/BuildConfig.h"

#include <QUrl>

namespace wexo {

class RelayConnection;
class SessionService;

// The reply source the application uses: the relay's request and events over a StreamingPost.
// It posts the question to the relay and turns the answer's lines into chunks until the
// completion event names the reply.
// Before each request it asks the session for the access token, to be refreshed when it has
// expired or the relay refused it (401) before. With a RelayConnection, the relay is found before the
// first request, and again once when connecting to it is refused, and the request sent where it is
// then; when it cannot be reached the call ends with its words on what to do. Failures are reported to the
// crash reporter and end the call with a ScreenshotPromptError; a call the caller cancelled reports nothing.
class ChatGptClient : public AiClientProtocol {
public:
    // The session must outlive the client's calls.
    explicit ChatGptClient(SessionService& session, QUrl relayUrl = BuildConfig::relayUrl());
    // The relay where relay finds it; both must outlive the client's calls.
    ChatGptClient(SessionService& session, RelayConnection& relay);

    std::shared_ptr<PromptCall> sendPrompt(const QString& prompt, const std::optional<QString>& image,
                                           const std::optional<QString>& previousResponseId,
                                           PromptCall::ChunkHandler onChunk,
                                           PromptCall::OutcomeHandler onOutcome) override;

    // Whether the token must be refreshed before use: it does not have three segments, its
    // payload does not decode to claims with a numeric "exp", or the time is past "exp".
    static bool isTokenExpired(const QString& token);

private:
    SessionService& m_session;
    QUrl m_relayUrl;
    RelayConnection* m_relay = nullptr;
};

} // namespace wexo
