#include "ScreenSelectionOverlay.h"

#include "ui/X11WindowHints.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace wexo {

ScreenSelectionOverlay::ScreenSelectionOverlay(QScreen* screen, QImage frozenFrame, Completion onComplete)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
    , m_frozenFrame(std::move(frozenFrame))
    , m_onComplete(std::move(onComplete)) {
    setAttribute(Qt::WA_DeleteOnClose);
    // Every pixel is painted from the frame: no background, no translucency.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    setScreen(screen);
    setGeometry(screen->geometry());
}

std::optional<QRectF> ScreenSelectionOverlay::selectionRect() const {
    if (!m_startPoint || !m_currentPoint)
        return std::nullopt;
    return QRectF(*m_startPoint, *m_currentPoint).normalized();
}

void ScreenSelectionOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(rect(), m_frozenFrame);
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, dimmingOpacity));
    if (const auto selection = selectionRect()) {
        painter.fillRect(*selection, QColor::fromRgbF(1, 1, 1, selectionFillOpacity));
        QPen outline(Qt::white, outlineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        outline.setMiterLimit(10);
        painter.setPen(outline);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(*selection);
    }
}

void ScreenSelectionOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Follows the user to whichever desktop they switch to while selecting.
    X11WindowHints::setOnAllDesktops(this);
}

void ScreenSelectionOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        track(event->position());
}

void ScreenSelectionOverlay::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton)
        track(event->position());
}

void ScreenSelectionOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_active)
        return;
    if (m_startPoint)
        track(event->position());
    const std::optional<QRectF> selection = selectionRect();
    const QPointF origin = geometry().topLeft();
    const Completion onComplete = std::exchange(m_onComplete, nullptr);
    end();
    if (selection && onComplete)
        onComplete(selection->translated(origin));
}

void ScreenSelectionOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        end();
    else
        QWidget::keyPressEvent(event);
}

void ScreenSelectionOverlay::closeEvent(QCloseEvent* event) {
    m_active = false;
    QWidget::closeEvent(event);
}

void ScreenSelectionOverlay::track(QPointF position) {
    if (!m_active)
        return;
    if (!m_startPoint)
        m_startPoint = position;
    m_currentPoint = position;
    update();
}

void ScreenSelectionOverlay::end() {
    m_active = false;
    m_onComplete = nullptr;
    close();
}

} // namespace wexo
