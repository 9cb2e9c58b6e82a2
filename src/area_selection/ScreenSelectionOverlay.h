#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace wexo {

class WindowHints;

// A frameless window over one whole screen on which the user drags out a rectangle. It shows a
// frozen frame of the screen, dimmed, in an opaque window: on X11 without a compositor a
// translucent window is opaque black, and a grab taken just after hiding the overlay can still
// contain it. The area capture crops that same frame, so it holds exactly what the user saw.
//
// A release ends the selection: the window hides and onComplete receives the rectangle in the
// window's coordinates plus the window's origin (global logical pixels), once. Escape, or closing
// the window, hides it without calling onComplete. Either way the window deletes itself.
class ScreenSelectionOverlay : public QWidget {
    Q_OBJECT
public:
    using Completion = std::function<void(const QRectF& rect)>;

    static constexpr qreal dimmingOpacity = 0.3;
    static constexpr qreal selectionFillOpacity = 0.2;
    static constexpr qreal outlineWidth = 2;

    // frozenFrame: the screen's pixels at its device pixel ratio.
    ScreenSelectionOverlay(QScreen* screen, QImage frozenFrame, WindowHints& windowHints,
                           Completion onComplete);

    const QImage& frozenFrame() const { return m_frozenFrame; }
    // frame as the overlay shows it around a selection. Safe on any thread: made on a worker, it
    // turns the first paint of a large screen into one copy.
    static QImage dimmedFrame(const QImage& frame);
    // dimmedFrame(frozenFrame()), made elsewhere; without it the first paint makes it.
    void setDimmedFrame(QImage dimmed);
    // Creates the window and its backing store ahead of showing, with the store's pages filled at
    // once: a first paint over a 4K screen otherwise spends most of its time faulting them in.
    void prepareBackingStore();
    // Both points known: the rectangle between them, in the window's coordinates.
    std::optional<QRectF> selectionRect() const;
    // Neither completed nor cancelled yet.
    bool isActive() const { return m_active; }

    void setVisible(bool visible) override;
    // Whether the X server has given the keyboard to the overlay yet.
    bool holdsKeyboard() const { return m_holdsKeyboard; }

signals:
    void screenLost();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Nothing it shows depends on the focus: taking it must not repaint the whole screen.
    void focusInEvent(QFocusEvent*) override {}
    void focusOutEvent(QFocusEvent*) override {}
    void closeEvent(QCloseEvent* event) override;

private:
    void track(QPointF position);
    // What the selection covers on the screen, its outline included.
    QRect selectionArea() const;
    void end();
    void grabKeyboardNow();

    static constexpr std::chrono::milliseconds keyboardGrabRetry{20};
    // A loaded X server can take seconds to map the window; until then Escape would reach the
    // program that had the focus.
    static constexpr int keyboardGrabAttempts = 250;

    QImage m_frozenFrame;
    WindowHints& m_windowHints;
    QImage m_dimmedFrame;
    Completion m_onComplete;
    std::optional<QPointF> m_startPoint;
    std::optional<QPointF> m_currentPoint;
    bool m_active = true;
    bool m_painted = false;
    QTimer m_keyboardGrab;
    int m_keyboardGrabAttempts = 0;
    bool m_holdsKeyboard = false;
};

} // namespace wexo
