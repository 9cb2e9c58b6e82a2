/*
 * The state moves at most once, from Active to Finished or to Cancelled. Handlers run only while
 * the call is Active, so after either ending nothing more reaches the caller.
 */
#include "PromptCall.h"

namespace wexo {

PromptCall::PromptCall(ChunkHandler onChunk, OutcomeHandler onOutcome)
    : m_onChunk(std::move(onChunk))
    , m_onOutcome(std::move(onOutcome)) {}

void PromptCall::cancel() {
    if (m_state != State::Active)
        return;
    // Set before the signal is emitted, so a source reacting to it already sees the call as
    // inactive.
    m_state = State::Cancelled;
    emit cancelRequested();
}

void PromptCall::deliverChunk(const QString& chunk) {
    if (m_state == State::Active && m_onChunk)
        m_onChunk(chunk);
}

void PromptCall::finish(const PromptOutcome& outcome) {
    if (m_state != State::Active)
        return;
    m_state = State::Finished;
    if (m_onOutcome)
        m_onOutcome(outcome);
}

} // namespace wexo
