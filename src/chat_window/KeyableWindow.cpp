/*
 * Gives a frameless window its own move and resize behaviour. Eight EdgeGrip children cover bands
 * along the border and pass their mouse events to startDrag, dragTo and endDrag. Presses on the
 * bare background start a move with no edges. startDrag hands the drag to the window manager when
 * it can. Otherwise it records a Drag, and dragTo builds each new geometry from the start geometry
 * plus the pointer delta, clamped to the minimum size.
 */
#include "KeyableWindow.h"

#include "ui/WindowHints.h"

#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWindow>

namespace wexo {

namespace {

// An invisible band along one edge or corner that resizes its window.
class EdgeGrip : public QWidget {
public:
    // Top-left and bottom-right corners take the falling diagonal cursor, the other two corners
    // the rising one, single edges a plain horizontal or vertical one.
    EdgeGrip(Qt::Edges edges, KeyableWindow* window)
        : QWidget(window)
        , m_edges(edges)
        , m_window(window) {
        const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
        const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
        if (horizontal && vertical)
            setCursor(edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge)
                          ? Qt::SizeFDiagCursor
                          : Qt::SizeBDiagCursor);
        else
            setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    }

    Qt::Edges edges() const { return m_edges; }

protected:
    // Only the left button starts a drag; moves without one do nothing, since dragTo needs a
    // recorded Drag.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton)
            m_window->startDrag(m_edges, event->globalPosition().toPoint());
    }
    void mouseMoveEvent(QMouseEvent* event) override { m_window->dragTo(event->globalPosition().toPoint()); }
    void mouseReleaseEvent(QMouseEvent*) override { m_window->endDrag(); }

private:
    Qt::Edges m_edges;
    KeyableWindow* m_window;
};

} // namespace

KeyableWindow::KeyableWindow(WindowHints& windowHints, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_windowHints(windowHints) {
    // Lets the content's rounded corners show what is behind the window.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const std::array<Qt::Edges, 8> edges{Qt::LeftEdge,
                                         Qt::RightEdge,
                                         Qt::TopEdge,
                                         Qt::BottomEdge,
                                         Qt::TopEdge | Qt::LeftEdge,
                                         Qt::TopEdge | Qt::RightEdge,
                                         Qt::BottomEdge | Qt::LeftEdge,
                                         Qt::BottomEdge | Qt::RightEdge};
    for (size_t i = 0; i < edges.size(); ++i)
        m_grips[i] = new EdgeGrip(edges[i], this);
}

void KeyableWindow::setContentView(QWidget* content) {
    // Replaces any previous content and deletes it.
    delete m_content;
    m_content = content;
    layout()->addWidget(content);
    // The content's minimum size at this moment; later changes to it are not followed.
    setMinimumSize(content->minimumSize());
    placeGrips();
}

void KeyableWindow::startDrag(Qt::Edges edges, QPoint globalPosition) {
    // The window manager does it when it can: it knows about other windows and screen edges.
    if (QWindow* handle = windowHandle()) {
        // When the system takes over, no Drag is recorded, so later dragTo calls return at once;
        // when it refuses, the manual fallback below runs.
        if (edges ? handle->startSystemResize(edges) : handle->startSystemMove())
            return;
    }
    m_drag = Drag{edges, globalPosition, geometry()};
}

void KeyableWindow::dragTo(QPoint globalPosition) {
    if (!m_drag)
        return;
    // Always measured from the press and applied to the start geometry, so the steps never
    // accumulate drift.
    const QPoint delta = globalPosition - m_drag->startGlobal;
    QRect frame = m_drag->startGeometry;
    if (!m_drag->edges) {
        move(frame.topLeft() + delta);
        return;
    }
    const QSize minimum = minimumSize();
    if (m_drag->edges & Qt::LeftEdge)
        frame.setLeft(std::min(frame.left() + delta.x(), frame.right() + 1 - minimum.width()));
    if (m_drag->edges & Qt::RightEdge)
        frame.setRight(std::max(frame.right() + delta.x(), frame.left() - 1 + minimum.width()));
    if (m_drag->edges & Qt::TopEdge)
        frame.setTop(std::min(frame.top() + delta.y(), frame.bottom() + 1 - minimum.height()));
    if (m_drag->edges & Qt::BottomEdge)
        frame.setBottom(std::max(frame.bottom() + delta.y(), frame.top() - 1 + minimum.height()));
    setGeometry(frame);
}

void KeyableWindow::endDrag() {
    m_drag.reset();
}

void KeyableWindow::showEvent(QShowEvent* event) {
    // Window managers read the desktop hints when the window is mapped, which follows this event.
    m_windowHints.setOnAllDesktops(this);
    m_windowHints.setSkipTaskbar(this);
    QWidget::showEvent(event);
}

void KeyableWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeGrips();
}

void KeyableWindow::placeGrips() {
    const int m = resizeMargin;
    const int w = width();
    const int h = height();
    for (QWidget* grip : m_grips) {
        const Qt::Edges edges = static_cast<EdgeGrip*>(grip)->edges();
        // E.g. 500 by 900 with a margin of 5: the right grip sits at 495, 5 and is 5 by 890, the
        // top grip at 5, 0 and is 490 by 5, and corners are 5 by 5.
        const int x = edges & Qt::LeftEdge ? 0 : edges & Qt::RightEdge ? w - m : m;
        const int y = edges & Qt::TopEdge ? 0 : edges & Qt::BottomEdge ? h - m : m;
        const int gw = edges & (Qt::LeftEdge | Qt::RightEdge) ? m : w - 2 * m;
        const int gh = edges & (Qt::TopEdge | Qt::BottomEdge) ? m : h - 2 * m;
        grip->setGeometry(x, y, gw, gh);
        // Keeps the grips above content added later, as setContentView calls this again.
        grip->raise();
    }
}

void KeyableWindow::mousePressEvent(QMouseEvent* event) {
    // Presses that no control took land here: the background moves the window.
    if (event->button() == Qt::LeftButton)
        startDrag({}, event->globalPosition().toPoint());
}

// Moves only act after a background press recorded a manual drag.
void KeyableWindow::mouseMoveEvent(QMouseEvent* event) {
    dragTo(event->globalPosition().toPoint());
}

void KeyableWindow::mouseReleaseEvent(QMouseEvent*) {
    endDrag();
}

} // namespace wexo
