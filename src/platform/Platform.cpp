#include "platform/Platform.h"

#include "capture/X11ScreenCapturePermission.h"
#include "capture/X11ScreenGrabber.h"
#include "shortcuts/X11HotKeyBackend.h"
#include "ui/X11WindowHints.h"

#include <QByteArray>

namespace wexo {

// Wayland sessions use the X11 backends through XWayland until portal backends take their place.
Platform::Platform(SessionKind session)
    : m_session(session)
    , m_permission(std::make_unique<X11ScreenCapturePermission>())
    , m_windowHints(std::make_unique<X11WindowHints>()) {}

Platform::~Platform() = default;

SessionKind Platform::currentSession() {
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
        qgetenv("XDG_SESSION_TYPE").compare("wayland", Qt::CaseInsensitive) == 0)
        return SessionKind::Wayland;
    return SessionKind::X11;
}

ScreenshotManager::GrabberFactory Platform::grabberFactory() const {
    return [] { return std::make_unique<X11ScreenGrabber>(); };
}

std::unique_ptr<HotKeyBackend> Platform::makeHotKeyBackend() const {
    return X11HotKeyBackend::create();
}

} // namespace wexo
