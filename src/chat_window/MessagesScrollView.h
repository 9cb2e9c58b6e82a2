#pragma once

#include "conversation/ChatThread.h"

#include <QList>
#include <QScrollArea>
#include <QUuid>

class QPropertyAnimation;
class QVBoxLayout;

namespace wexo {

class ChatThreadView;
class OverlayScrollBar;

// The conversation as a vertical list of threads. The last thread's row is at least as high as
// the visible area, so a new question sits at the top with its reply growing below. When the
// number of threads changes the list scrolls, shortly after and animated, to the new last row.
// Its scroll bar is a thin overlay in the trailing padding, clear of the window's resize band.
class MessagesScrollView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int rowSpacing = 12;
    static constexpr int topPadding = 20;
    static constexpr int trailingPadding = 12;
    static constexpr int scrollDelayMs = 50;
    static constexpr int scrollDurationMs = 250;

    explicit MessagesScrollView(QWidget* parent = nullptr);

    const QList<ChatThread>& messages() const { return m_messages; }
    QList<ChatThreadView*> rows() const { return m_rows; }
    // The row whose scroll identifier (its question's id) is userMessageId, or null.
    ChatThreadView* rowForUserMessage(const QUuid& userMessageId) const;
    // The bar the user sees; verticalScrollBar() stays the list's position, hidden.
    OverlayScrollBar* overlayScrollBar() const { return m_overlayBar; }

public slots:
    // Shows the conversation. Rows of threads that are still there are kept and updated in place,
    // so a streamed reply redraws only its own bubble.
    void setMessages(const QList<ChatThread>& messages);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateLastRowHeight();
    void scrollToBottomOf(const QUuid& userMessageId);

    QList<ChatThread> m_messages;
    QList<ChatThreadView*> m_rows;
    QWidget* m_content;
    QVBoxLayout* m_layout;
    QPropertyAnimation* m_scrollAnimation;
    OverlayScrollBar* m_overlayBar;
    bool m_displayed = false;
};

} // namespace wexo
