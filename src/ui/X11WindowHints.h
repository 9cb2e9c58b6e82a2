#pragma once

class QWidget;

// Window-manager hints that Qt has no API for. Each does nothing when the application does not run
// on X11. The window is a top-level widget; its native window is created when needed.
namespace wexo::X11WindowHints {

// Shows the window on every desktop: _NET_WM_DESKTOP "all" and the sticky state. Window managers
// read both when the window is mapped, so call it before every show (from showEvent).
void setOnAllDesktops(QWidget* window);

// Leaves the window out of taskbars, pagers and window switchers (_NET_WM_STATE_SKIP_TASKBAR and
// _NET_WM_STATE_SKIP_PAGER). Read when the window is mapped, like the above.
void setSkipTaskbar(QWidget* window);

// Asks a compositor that offers it (the _KDE_NET_WM_BLUR_BEHIND_REGION protocol) to blur what lies
// behind the whole window; others ignore the request.
void setBlurBehind(QWidget* window, bool enabled);

// Takes the keyboard for the window, stamped with the server's current time: Qt stamps its grab
// with the last event it saw, which another client's grab since then makes too old, and the grab
// then fails until the application sees a new event. Returns whether the server gave it; false
// when the application does not run on X11.
bool grabKeyboard(QWidget* window);

} // namespace wexo::X11WindowHints
