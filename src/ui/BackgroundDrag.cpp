#include "BackgroundDrag.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace wexo {

BackgroundDrag::BackgroundDrag(QWidget* window)
    : QObject(window)
    , m_window(window) {
    window->installEventFilter(this);
}

bool BackgroundDrag::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (!m_window->isWindow() || press->button() != Qt::LeftButton)
            return false;
        m_pressPosition = press->globalPosition().toPoint();
        return true;
    }
    case QEvent::MouseMove: {
        auto* move = static_cast<QMouseEvent*>(event);
        if (!(move->buttons() & Qt::LeftButton))
            return false;
        const QPoint position = move->globalPosition().toPoint();
        // The window manager's move starts only on a real drag: one asked for on the press outlives
        // a quick click whose release the manager never sees, and keeps the pointer and keyboard.
        if (m_pressPosition &&
            (position - *m_pressPosition).manhattanLength() >= QApplication::startDragDistance()) {
            if (!m_window->windowHandle()->startSystemMove())
                m_dragOffset = *m_pressPosition - m_window->pos();
            m_pressPosition.reset();
        }
        if (m_dragOffset)
            m_window->move(position - *m_dragOffset);
        return m_dragOffset || m_pressPosition;
    }
    case QEvent::MouseButtonRelease:
        m_pressPosition.reset();
        m_dragOffset.reset();
        return false;
    default:
        return false;
    }
}

} // namespace wexo
