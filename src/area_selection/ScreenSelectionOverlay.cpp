#include "ScreenSelectionOverlay.h"

#include "capture/LargeImage.h"
#include "ui/WindowHints.h"

#include <QBackingStore>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <cmath>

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

QImage ScreenSelectionOverlay::dimmedFrame(const QImage& frame) {
    const QImage source = frame.convertToFormat(QImage::Format_RGB32);
    QImage dimmed = allocateLargeImage(source.size(), QImage::Format_RGB32);
    if (dimmed.isNull())
        return {};
    // The painter's own copy and dimming, which use the processor's vector units, band by band so
    // that the dimming finds each band still in the cache after its copy.
    constexpr int bandRows = 64;
    const QColor dimming = QColor::fromRgbF(0, 0, 0, dimmingOpacity);
    QPainter painter(&dimmed);
    for (int top = 0; top < source.height(); top += bandRows) {
        const QRect band(0, top, source.width(), qMin(bandRows, source.height() - top));
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(band, source, band);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.fillRect(band, dimming);
    }
    painter.end();
    dimmed.setDevicePixelRatio(source.devicePixelRatio());
    return dimmed;
}

void ScreenSelectionOverlay::prepareBackingStore() {
    create();
    QBackingStore* store = backingStore();
    if (!store)
        return;
    store->resize(size());
    store->beginPaint(QRegion(rect()));
    // A raster backing store paints into an image; others have no pages of ours to fill.
    if (QPaintDevice* device = store->paintDevice(); device && device->devType() == QInternal::Image)
        fillPages(*static_cast<const QImage*>(device));
    store->endPaint();
}

void ScreenSelectionOverlay::setDimmedFrame(QImage dimmed) {
    m_dimmedFrame = std::move(dimmed);
    update();
}

bool ScreenSelectionOverlay::event(QEvent* event) {
    // Showing the window also queues a repaint of all of it for later, which comes after the
    // first expose has painted it: a second paint and copy of the whole screen for nothing. A
    // selection repaints through update requests, not through this.
    if (event->type() == QEvent::UpdateLater && m_painted)
        return true;
    return QWidget::event(event);
}

void ScreenSelectionOverlay::paintEvent(QPaintEvent*) {
    m_painted = true;
    if (m_dimmedFrame.isNull())
        m_dimmedFrame = dimmedFrame(m_frozenFrame);
    // Painting is clipped to what changed: a drag repaints only around the selection.
    QPainter painter(this);
    // The frame has the screen's device pixels, so on a scaled screen it is drawn one to one.
    painter.drawImage(rect(), m_dimmedFrame);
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
    const QRect before = selectionArea();
    if (!m_startPoint)
        m_startPoint = position;
    m_currentPoint = position;
    update(QRegion(before) + selectionArea());
}

QRect ScreenSelectionOverlay::selectionArea() const {
    const auto selection = selectionRect();
    if (!selection)
        return {};
    // The outline straddles the edges; one more pixel for rounding at fractional positions.
    const int margin = int(std::ceil(outlineWidth / 2)) + 1;
    return selection->toAlignedRect().adjusted(-margin, -margin, margin, margin);
}

void ScreenSelectionOverlay::end() {
    m_active = false;
    m_onComplete = nullptr;
    close();
}

} // namespace wexo
