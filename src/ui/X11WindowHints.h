#pragma once

#include "ui/WindowHints.h"
#include "ui/X11BlurBehind.h"

namespace wexo {

// Window hints as EWMH properties on Qt's own X11 connection. Each does nothing when the
// application does not run on X11. Needs the QGuiApplication.
class X11WindowHints : public WindowHints {
    Q_OBJECT
public:
    X11WindowHints();

    // _NET_WM_DESKTOP "all" and the sticky state.
    void setOnAllDesktops(QWidget* window) override;
    // _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER.
    void setSkipTaskbar(QWidget* window) override;
    // The _KDE_NET_WM_BLUR_BEHIND_REGION protocol; compositors without it ignore the request.
    void setBlurBehind(QWidget* window, bool enabled) override;
    // Stamped with the server's current time: Qt stamps its grab with the last event it saw, which
    // another client's grab since then makes too old, and the grab then fails until the
    // application sees a new event. False when the application does not run on X11.
    bool grabKeyboard(QWidget* window) override;

    // A compositor's announcement of its blur effect on the root window.
    bool isBlurBehindAvailable() const override { return m_blurBehind.isAvailable(); }
    void refreshBlurBehind() override { m_blurBehind.refresh(); }

private:
    X11BlurBehind m_blurBehind;
};

} // namespace wexo
