#pragma once

#include "AiClientProtocol.h"

#include <chrono>

namespace wexo {

// An offline reply source: after a short wait it answers every question with a fixed
// placeholder followed by the question, word by word.
class FakeAiClient : public AiClientProtocol {
public:
    static const QString placeholder;

    explicit FakeAiClient(std::chrono::milliseconds wait = std::chrono::seconds(2));

    std::shared_ptr<PromptCall> sendPrompt(const QString& prompt, const std::optional<QString>& image,
                                           const std::optional<QString>& previousResponseId,
                                           PromptCall::ChunkHandler onChunk,
                                           PromptCall::OutcomeHandler onOutcome) override;

private:
    std::chrono::milliseconds m_wait;
};

} // namespace wexo
