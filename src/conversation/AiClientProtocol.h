#pragma once

#include "PromptCall.h"

#include <QString>

#include <memory>
#include <optional>

namespace wexo {

// A source of AI replies. sendPrompt starts one call and returns at once; the reply arrives
// through the handlers, on the main thread: chunks of text in order, then exactly one outcome,
// unless the caller cancels the returned call first, after which nothing more arrives.
// Implementations never deliver anything before sendPrompt has returned the call.
class AiClientProtocol {
public:
    virtual ~AiClientProtocol() = default;

    // prompt: the question, unchanged (may be empty). image: Base64 PNG of the screenshot, or none.
    // previousResponseId: the outcome of the conversation's previous successful call, or none.
    virtual std::shared_ptr<PromptCall> sendPrompt(const QString& prompt, const std::optional<QString>& image,
                                                   const std::optional<QString>& previousResponseId,
                                                   PromptCall::ChunkHandler onChunk,
                                                   PromptCall::OutcomeHandler onOutcome) = 0;
};

} // namespace wexo
