#include "ScreenSelectionOverlay.h"

#include "ui/WindowHints.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace wexo {

ScreenSelectionOverlay::ScreenSelectionOverlay(QScreen* screen, QImage frozenFrame, WindowHints& windowHints,
                                               Completion onComplete)
    // Override-redirect: no window manager moves it off its screen (panels, struts), decorates it
    // or lists it; it lies above every managed window once raised.
    : QWidget(nullptr,
              Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::BypassWindowManagerHint)
    , m_frozenFrame(std::move(frozenFrame))
    , m_windowHints(windowHints)
    , m_onComplete(std::move(onComplete)) {
    setAttribute(Qt::WA_DeleteOnClose);
    // Every pixel is painted from the frame: no background, no translucency.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    setScreen(screen);
    setGeometry(screen->geometry());
    m_keyboardGrab.setInterval(keyboardGrabRetry);
    connect(&m_keyboardGrab, &QTimer::timeout, this, &ScreenSelectionOverlay::grabKeyboardNow);
    // A frozen frame of a monitor that was unplugged shows nothing the user can still select on.
    connect(screen, &QObject::destroyed, this, [this] {
        if (!m_active)
            return;
        end();
        emit screenLost();
    });
}

std::optional<QRectF> ScreenSelectionOverlay::selectionRect() const {
    if (!m_startPoint || !m_currentPoint)
        return std::nullopt;
    return QRectF(*m_startPoint, *m_currentPoint).normalized();
}

void ScreenSelectionOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The frame has the screen's device pixels, so on a scaled screen it is drawn one to one.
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

void ScreenSelectionOverlay::setVisible(bool visible) {
    QWidget::setVisible(visible);
    if (!visible || !m_active)
        return;
    // Escape must reach the overlay whichever window had the focus: the keyboard is grabbed while
    // it shows. Asked right after the map request, so the server takes the grab before any key
    // press that follows; retried while the server still refuses (the window not yet viewable).
    grabKeyboard();
    m_keyboardGrabAttempts = 0;
    grabKeyboardNow();
}

void ScreenSelectionOverlay::grabKeyboardNow() {
    QWindow* window = windowHandle();
    m_holdsKeyboard = window && (m_windowHints.grabKeyboard(this) || window->setKeyboardGrabEnabled(true));
    if (m_holdsKeyboard || ++m_keyboardGrabAttempts >= keyboardGrabAttempts)
        m_keyboardGrab.stop();
    else if (!m_keyboardGrab.isActive())
        m_keyboardGrab.start();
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
    m_keyboardGrab.stop();
    m_holdsKeyboard = false;
    releaseKeyboard();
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
