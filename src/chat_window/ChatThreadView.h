#pragma once

#include "conversation/ChatThread.h"

#include <QList>
#include <QWidget>

class QVBoxLayout;
class QVariantAnimation;

namespace wexo {

class MessageBubbleView;

// One thread: the screenshot (when there is one), the question and the reply, top to bottom,
// clipped to a rounded rectangle.
class ChatThreadView : public QWidget {
    Q_OBJECT
public:
    static constexpr int bubbleSpacing = 8;
    static constexpr int insertionDurationMs = 200;
    static constexpr int cornerRadius = 8;

    explicit ChatThreadView(const ChatThread& thread, QWidget* parent = nullptr);

    const ChatThread& thread() const { return m_thread; }
    // Shows the thread's new state; only bubbles whose message changed are touched.
    void setThread(const ChatThread& thread);

    QList<MessageBubbleView*> bubbles() const;

    // Moves the bubbles in from the row's bottom edge while they fade in, easing in and out.
    void playInsertion();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ChatThread m_thread;
    QVBoxLayout* m_layout;
    MessageBubbleView* m_imageBubble = nullptr;
    MessageBubbleView* m_userBubble;
    MessageBubbleView* m_replyBubble;
    QVariantAnimation* m_insertion = nullptr;
};

} // namespace wexo
