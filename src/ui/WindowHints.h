#pragma once

#include <QObject>

class QWidget;

namespace wexo {

// Requests to the window manager that Qt has no API for (window flags cover staying on top and
// the window's type), and whether the desktop blurs behind windows. Each window is a top-level
// widget; its native window is made when needed. A platform without a request ignores it.
class WindowHints : public QObject {
    Q_OBJECT
public:
    // Shows the window on every desktop. Window managers read this when the window is mapped, so
    // call it before every show (from showEvent).
    virtual void setOnAllDesktops(QWidget* window) = 0;
    // Leaves the window out of taskbars, pagers and window switchers; read when mapped, as above.
    virtual void setSkipTaskbar(QWidget* window) = 0;
    // Asks a compositor that offers it to blur what lies behind the whole window.
    virtual void setBlurBehind(QWidget* window, bool enabled) = 0;
    // Takes the keyboard for the window; returns whether the window system gave it.
    virtual bool grabKeyboard(QWidget* window) = 0;

    // Whether the desktop now blurs behind the windows that ask for it; changes are signalled.
    virtual bool isBlurBehindAvailable() const = 0;
    // Reads that again: a compositor may stop without telling.
    virtual void refreshBlurBehind() = 0;

signals:
    void blurBehindAvailableChanged(bool available);
};

} // namespace wexo
