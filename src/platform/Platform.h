#pragma once

#include "capture/ScreenshotManager.h"
#include "platform/SessionKind.h"

#include <memory>

namespace wexo {

class HotKeyBackend;
class ScreenCapturePermission;
class WindowHints;

// The platform's services for one session kind, chosen once at start-up: the only place that
// names a backend. Main thread only.
class Platform {
public:
    explicit Platform(SessionKind session);
    ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    // The session this process runs in, from the environment the desktop gives it.
    static SessionKind currentSession();

    SessionKind session() const { return m_session; }

    // A new grabber for each capture.
    ScreenshotManager::GrabberFactory grabberFactory() const;
    ScreenCapturePermission& screenCapturePermission() const { return *m_permission; }
    // The window system's global shortcuts; null where the session offers none.
    std::unique_ptr<HotKeyBackend> makeHotKeyBackend() const;
    WindowHints& windowHints() const { return *m_windowHints; }

private:
    SessionKind m_session;
    std::unique_ptr<ScreenCapturePermission> m_permission;
    std::unique_ptr<WindowHints> m_windowHints;
    // Wayland: the desktop offers the global shortcuts portal.
    bool m_portalShortcuts = false;
};

} // namespace wexo
