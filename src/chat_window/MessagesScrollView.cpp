/*
 * Keeps a column of thread rows in step with the list of threads it is given. The rows sit inside
 * a scroll area whose own vertical bar is hidden and mirrored by an overlay bar in the trailing
 * padding. setMessages reuses rows while thread ids match in order, deletes the rest and appends
 * new ones, then stretches the last row to the viewport height. Once the view has been shown, a
 * change in the number of threads schedules an animated scroll to the bottom of the last thread's
 * row. Resizing recomputes that minimum height and places the overlay bar.
 */
#include "MessagesScrollView.h"

#include "ChatThreadView.h"
#include "KeyableWindow.h"
#include "OverlayScrollBar.h"

#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace wexo {

MessagesScrollView::MessagesScrollView(QWidget* parent)
    : QScrollArea(parent)
    , m_content(new QWidget)
    , m_layout(new QVBoxLayout(m_content))
    , m_scrollAnimation(new QPropertyAnimation(verticalScrollBar(), "value", this))
    , m_overlayBar(new OverlayScrollBar(verticalScrollBar(), this)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The overlay takes no room, so the text never reflows when the list becomes long enough to
    // scroll or when the bar shows.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    m_layout->setContentsMargins(0, topPadding, trailingPadding, 0);
    m_layout->setSpacing(rowSpacing);
    setWidget(m_content);
    // Rows keep their places as the list grows below them.
    m_content->setAttribute(Qt::WA_StaticContents);
    // After setWidget(), which turns the content's background fill on: the list sits on the panel.
    m_content->setAutoFillBackground(false);

    // Ease-out: cubic Bézier (0, 0) (0.58, 1).
    QEasingCurve easeOut(QEasingCurve::BezierSpline);
    easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    m_scrollAnimation->setEasingCurve(easeOut);
    m_scrollAnimation->setDuration(scrollDurationMs);
}

ChatThreadView* MessagesScrollView::rowForUserMessage(const QUuid& userMessageId) const {
    for (ChatThreadView* row : m_rows) {
        if (row->thread().userMessage.id == userMessageId)
            return row;
    }
    return nullptr;
}

void MessagesScrollView::setMessages(const QList<ChatThread>& messages) {
    const qsizetype previousCount = m_messages.size();
    qsizetype kept = 0;
    // Rows are matched only as a common prefix of ids. Old A, B, C against new A, C keeps A,
    // deletes B and C, and builds a new row for C.
    while (kept < m_rows.size() && kept < messages.size() && m_rows[kept]->thread().id == messages[kept].id) {
        m_rows[kept]->setThread(messages[kept]);
        ++kept;
    }
    while (m_rows.size() > kept)
        delete m_rows.takeLast();
    for (qsizetype n = kept; n < messages.size(); ++n) {
        auto* row = new ChatThreadView(messages[n], m_content);
        m_layout->addWidget(row);
        m_rows.append(row);
        // Rows added before the first show appear without the insertion animation.
        if (m_displayed)
            row->playInsertion();
    }
    m_messages = messages;
    updateLastRowHeight();

    // Only a change in count scrolls. A streamed reply that updates the last thread in place
    // leaves the position alone.
    if (m_displayed && messages.size() != previousCount && !messages.isEmpty()) {
        const QUuid target = messages.last().userMessage.id;
        // The row is looked up by id when the timer fires, so it is read after the delay; if the
        // row is gone by then, nothing scrolls.
        QTimer::singleShot(scrollDelayMs, this, [this, target] { scrollToBottomOf(target); });
    }
}

void MessagesScrollView::scrollToBottomOf(const QUuid& userMessageId) {
    const ChatThreadView* row = rowForUserMessage(userMessageId);
    if (!row)
        return;
    QScrollBar* bar = verticalScrollBar();
    const int bottom = row->y() + row->height();
    m_scrollAnimation->stop();
    m_scrollAnimation->setStartValue(bar->value());
    // For example, a row bottom at 900 in a 600-high viewport targets 300, bounded by the bar's
    // range.
    m_scrollAnimation->setEndValue(qBound(bar->minimum(), bottom - viewport()->height(), bar->maximum()));
    m_scrollAnimation->start();
}

void MessagesScrollView::updateLastRowHeight() {
    for (ChatThreadView* row : m_rows)
        row->setMinimumHeight(row == m_rows.last() ? viewport()->height() : 0);
}

void MessagesScrollView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    m_displayed = true;
}

void MessagesScrollView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    updateLastRowHeight();
    // In the trailing padding, left of the band along the window's edge that resizes it.
    const QRect viewportArea = viewport()->geometry();
    // The bar's width is the trailing padding less the window's resize margin, and its right edge
    // meets the start of the resize band.
    m_overlayBar->setGeometry(viewportArea.right() + 1 - trailingPadding, viewportArea.top(),
                              trailingPadding - KeyableWindow::resizeMargin, viewportArea.height());
    m_overlayBar->raise();
}

} // namespace wexo
