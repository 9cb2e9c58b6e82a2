#pragma once

#include "ConversationTurn.h"

#include <QList>

namespace wexo::relay {

// The earlier turns replayed to an upstream that keeps no conversation of its own, bounded so
// that a long conversation costs about the same per question as a short one.
//
// Images: only the newest kKeptImages screenshots travel, the new question's included. The
// newest is what the question is about and one or two before it let "what changed?" work;
// every further image would add a full screenshot upload (often a megabyte of Base64) and
// hundreds of model tokens to every later question, and many local vision models handle only
// a few images per prompt. Text: every turn's question and answer, newest first, as long as
// the estimate stays within the prompt's share of the model's context; older turns are left
// out whole.
class ReplayHistory {
public:
    static constexpr int kKeptImages = 3;
    // What one replayed screenshot is counted as, in tokens (vision encoders use 500 to 1500).
    static constexpr int kImageTokens = 1000;

    // earlier: the conversation's turns before the question, oldest first. Returns the turns
    // to replay, oldest first, images dropped where they are not kept.
    static QList<ConversationTurn> select(const QList<ConversationTurn>& earlier,
                                          const ConversationTurn& question, int contextTokens);

    // A generous estimate (one token per three bytes of UTF-8), so that the prompt fits.
    static int estimatedTokens(const QString& text);
};

} // namespace wexo::relay
