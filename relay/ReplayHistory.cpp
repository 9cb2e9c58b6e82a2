/*
 * Chooses the earlier turns to replay by walking them newest first against a token budget, capping
 * how many screenshots stay attached.
 */
#include "ReplayHistory.h"

namespace wexo::relay {

namespace {

int turnTokens(const ConversationTurn& turn) {
    return ReplayHistory::estimatedTokens(turn.prompt) + ReplayHistory::estimatedTokens(turn.output) +
           (turn.image.isEmpty() ? 0 : ReplayHistory::kImageTokens);
}

} // namespace

int ReplayHistory::estimatedTokens(const QString& text) {
    // Rounds up: 5 bytes give (5+2)/3 = 2 tokens.
    return static_cast<int>((text.toUtf8().size() + 2) / 3);
}

QList<ConversationTurn> ReplayHistory::select(const QList<ConversationTurn>& earlier,
                                              const ConversationTurn& question, int contextTokens) {
    // A quarter of the context stays free for the answer.
    int budget = contextTokens - contextTokens / 4 - turnTokens(question);
    int imagesLeft = kKeptImages - (question.image.isEmpty() ? 0 : 1);
    QList<ConversationTurn> kept;
    for (auto it = earlier.crbegin(); it != earlier.crend(); ++it) {
        ConversationTurn turn = *it;
        // A screenshot dropped for the cap is cleared before its cost is counted, so it adds no
        // kImageTokens.
        if (!turn.image.isEmpty()) {
            if (imagesLeft > 0)
                --imagesLeft;
            else
                turn.image.clear();
        }
        budget -= turnTokens(turn);
        // The first turn over budget ends the walk, so every older turn is left out too.
        if (budget < 0)
            break;
        kept.prepend(turn);
    }
    return kept;
}

} // namespace wexo::relay
