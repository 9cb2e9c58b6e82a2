#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <array>
#include <optional>

namespace wexo {

class WindowHints;

// A frameless, translucent top-level window that still takes keyboard focus. It can be moved by
// dragging its background and resized from its edges; both go through the window manager when it
// offers that, and are carried out here otherwise.
class KeyableWindow : public QWidget {
    Q_OBJECT
public:
    // The band along the border where a press resizes.
    static constexpr int resizeMargin = 5;

    explicit KeyableWindow(WindowHints& windowHints, QWidget* parent = nullptr);

    // The window's content; it fills the window, which keeps at least its minimum size.
    void setContentView(QWidget* content);
    QWidget* contentView() const { return m_content; }

    // A drag of the edges (none: of the whole window) from a press at a global position.
    void startDrag(Qt::Edges edges, QPoint globalPosition);
    void dragTo(QPoint globalPosition);
    void endDrag();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void placeGrips();

    WindowHints& m_windowHints;
    QWidget* m_content = nullptr;
    std::array<QWidget*, 8> m_grips;
    struct Drag {
        Qt::Edges edges;
        QPoint startGlobal;
        QRect startGeometry;
    };
    std::optional<Drag> m_drag;
};

} // namespace wexo
