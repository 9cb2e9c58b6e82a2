#pragma once

#include "ScreenshotPromptError.h"

#include <QObject>
#include <QString>

#include <functional>
#include <variant>

namespace wexo {

// How a reply ends: the relay's response id for the new reply, or the error that ended it.
// A call the caller cancelled has no outcome at all (see PromptCall::cancel).
using PromptOutcome = std::variant<QString, ScreenshotPromptError>;

// One running sendPrompt call, shared between the caller and the reply source.
//
// The reply source delivers chunks in order with deliverChunk() and ends the call once with
// finish(). Both run the caller's handlers directly on the calling (main) thread, so a source
// that reads on only after deliverChunk() returns has the caller's "wait until the chunk was
// taken" for free. Once the caller cancels, nothing of the call reaches it any more: later
// chunks and the outcome are dropped, and the source is told through cancelRequested() so it
// can stop its work early.
class PromptCall : public QObject {
    Q_OBJECT
public:
    using ChunkHandler = std::function<void(const QString& chunk)>;
    using OutcomeHandler = std::function<void(const PromptOutcome& outcome)>;

    PromptCall(ChunkHandler onChunk, OutcomeHandler onOutcome);

    // Caller side.
    void cancel();
    bool isCancelled() const { return m_state == State::Cancelled; }
    bool isFinished() const { return m_state == State::Finished; }
    // Neither finished nor cancelled: the source still has work to do.
    bool isActive() const { return m_state == State::Active; }

    // Reply-source side. Both do nothing once the call has ended or was cancelled.
    void deliverChunk(const QString& chunk);
    void finish(const PromptOutcome& outcome);

signals:
    void cancelRequested();

private:
    enum class State { Active, Finished, Cancelled };

    State m_state = State::Active;
    ChunkHandler m_onChunk;
    OutcomeHandler m_onOutcome;
};

} // namespace wexo
