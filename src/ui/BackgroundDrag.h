#pragma once

#include <QObject>
#include <QPoint>

#include <optional>

class QWidget;

namespace wexo {

// Lets a frameless window be moved by dragging its background: presses that reach the window
// itself (not taken by a child) and move past the drag distance start a move. The window manager
// moves the window where it can; otherwise the window follows the pointer.
class BackgroundDrag : public QObject {
    Q_OBJECT
public:
    explicit BackgroundDrag(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    // Where the left button went down on the background, until the drag starts or the button is up.
    std::optional<QPoint> m_pressPosition;
    // The grab point relative to the window while it follows the pointer.
    std::optional<QPoint> m_dragOffset;
};

} // namespace wexo
