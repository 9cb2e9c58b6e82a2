#include "ChatThreadView.h"

#include "MessageBubbleView.h"

#include <QGraphicsEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace wexo {

namespace {

// Draws a bubble faded and shifted down by the part of the transition still to go.
class InsertionEffect : public QGraphicsEffect {
public:
    InsertionEffect(const QWidget* row, const QWidget* bubble)
        : m_row(row)
        , m_bubble(bubble) {}

    void setProgress(qreal progress) {
        m_progress = progress;
        update();
    }

protected:
    void draw(QPainter* painter) override {
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        painter->save();
        painter->setOpacity(m_progress);
        // Starts just below the row's bottom edge.
        const int distance = qMax(0, m_row->height() - m_bubble->y());
        painter->drawPixmap(offset + QPoint(0, qRound((1 - m_progress) * distance)), pixmap);
        painter->restore();
    }

private:
    const QWidget* m_row;
    const QWidget* m_bubble;
    qreal m_progress = 0;
};

// The row's mask: the top corners of a rounded rectangle as its polygon fills them, open below.
// Nothing in a row paints into its bottom corners, and a mask that does not follow the height
// leaves the panel under the corners alone while a reply grows.
QRegion roundedTopRegion(int width, int radius) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, width, 4 * radius), radius, radius);
    const QRegion corners = QRegion(shape.toFillPolygon().toPolygon()) & QRect(0, 0, width, radius);
    return corners + QRect(0, radius, width, QWIDGETSIZE_MAX - radius);
}

} // namespace

ChatThreadView::ChatThreadView(const ChatThread& thread, QWidget* parent)
    : QWidget(parent)
    , m_thread(thread)
    , m_layout(new QVBoxLayout(this))
    , m_userBubble(new MessageBubbleView(thread.userMessage, this))
    , m_replyBubble(new MessageBubbleView(thread.aiResponse, this)) {
    // The bubbles stay where they are while a reply grows: only the new strip is painted.
    setAttribute(Qt::WA_StaticContents);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(bubbleSpacing);
    if (thread.image) {
        m_imageBubble = new MessageBubbleView(*thread.image, this);
        m_layout->addWidget(m_imageBubble);
        // Screen readers meet the bubbles in the order they are shown.
        m_imageBubble->stackUnder(m_userBubble);
    }
    m_layout->addWidget(m_userBubble);
    m_layout->addWidget(m_replyBubble);
    // Content stays at the top when the row is taller than its bubbles.
    m_layout->addStretch();
}

void ChatThreadView::setThread(const ChatThread& thread) {
    if (thread == m_thread)
        return;
    if (thread.image.has_value() != m_thread.image.has_value()) {
        delete m_imageBubble;
        m_imageBubble = nullptr;
        if (thread.image) {
            m_imageBubble = new MessageBubbleView(*thread.image, this);
            m_layout->insertWidget(0, m_imageBubble);
            m_imageBubble->stackUnder(m_userBubble);
        }
    } else if (thread.image) {
        m_imageBubble->setMessage(*thread.image);
    }
    m_userBubble->setMessage(thread.userMessage);
    m_replyBubble->setMessage(thread.aiResponse);
    m_thread = thread;
}

void ChatThreadView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        setMask(roundedTopRegion(width(), cornerRadius));
}

QList<MessageBubbleView*> ChatThreadView::bubbles() const {
    QList<MessageBubbleView*> result;
    if (m_imageBubble)
        result.append(m_imageBubble);
    result << m_userBubble << m_replyBubble;
    return result;
}

void ChatThreadView::playInsertion() {
    delete m_insertion;
    QList<QPointer<InsertionEffect>> effects;
    for (MessageBubbleView* bubble : bubbles()) {
        auto* effect = new InsertionEffect(this, bubble);
        bubble->setGraphicsEffect(effect);
        effects.append(effect);
    }
    m_insertion = new QVariantAnimation(this);
    m_insertion->setStartValue(0.0);
    m_insertion->setEndValue(1.0);
    m_insertion->setDuration(insertionDurationMs);
    // Ease-in-out: cubic Bézier (0.42, 0) (0.58, 1).
    QEasingCurve easeInOut(QEasingCurve::BezierSpline);
    easeInOut.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    m_insertion->setEasingCurve(easeInOut);
    connect(m_insertion, &QVariantAnimation::valueChanged, this, [effects](const QVariant& value) {
        for (const QPointer<InsertionEffect>& effect : effects) {
            if (effect)
                effect->setProgress(value.toReal());
        }
    });
    connect(m_insertion, &QVariantAnimation::finished, this, [this] {
        for (MessageBubbleView* bubble : bubbles())
            bubble->setGraphicsEffect(nullptr);
        m_insertion->deleteLater();
        m_insertion = nullptr;
    });
    m_insertion->start();
}

} // namespace wexo
