/*
 * Picks the backends for a session kind once, in the constructor. Wayland gets the desktop portal
 * for screen capture and, when the portal offers them, for global shortcuts; X11 gets the X server
 * for both. Window hints are X11 in both sessions. Because the shortcut portal is checked only in
 * the constructor, makeHotKeyBackend follows what was available at start-up.
 */
#include "platform/Platform.h"

#include "capture/PortalScreenCapturePermission.h"
#include "capture/PortalScreenGrabber.h"
#include "capture/X11ScreenCapturePermission.h"
#include "capture/X11ScreenGrabber.h"
#include "shortcuts/PortalHotKeyBackend.h"
#include "shortcuts/X11HotKeyBackend.h"
#include "ui/X11WindowHints.h"

#include <QByteArray>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPlatform, "wexo.platform", QtInfoMsg)

namespace wexo {

namespace {

std::unique_ptr<ScreenCapturePermission> makePermission(SessionKind session) {
    if (session == SessionKind::Wayland)
        return std::make_unique<PortalScreenCapturePermission>();
    return std::make_unique<X11ScreenCapturePermission>();
}

} // namespace

// Wexo's windows are X11 windows in both sessions (XWayland on Wayland): only X11 lets a window
// place itself and stay above others. The screen and the keys come from the desktop portal there.
Platform::Platform(SessionKind session)
    : m_session(session)
    , m_permission(makePermission(session))
    , m_windowHints(std::make_unique<X11WindowHints>()) {
    if (session == SessionKind::X11) {
        qCInfo(lcPlatform) << "X11 session: screen capture and global shortcuts through the X server";
        return;
    }
    // On X11 this stays false and is not read, since makeHotKeyBackend does not consult it there.
    m_portalShortcuts = PortalHotKeyBackend::isAvailable();
    qCInfo(lcPlatform).noquote()
        << "Wayland session: windows through XWayland, screen capture through the desktop portal,"
        << (m_portalShortcuts
                ? "global shortcuts through the desktop portal"
                : "no global shortcuts portal: bind `wexo --action NAME` in the desktop's keyboard settings");
}

Platform::~Platform() = default;

SessionKind Platform::currentSession() {
    // Either WAYLAND_DISPLAY being set or XDG_SESSION_TYPE equal to "wayland" in any case means
    // Wayland; everything else, including neither variable, counts as X11.
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
        qgetenv("XDG_SESSION_TYPE").compare("wayland", Qt::CaseInsensitive) == 0)
        return SessionKind::Wayland;
    return SessionKind::X11;
}

ScreenshotManager::GrabberFactory Platform::grabberFactory() const {
    if (m_session == SessionKind::Wayland)
        return [] { return std::make_unique<PortalScreenGrabber>(); };
    return [] { return std::make_unique<X11ScreenGrabber>(); };
}

std::unique_ptr<HotKeyBackend> Platform::makeHotKeyBackend() const {
    if (m_session == SessionKind::Wayland)
        return m_portalShortcuts ? std::make_unique<PortalHotKeyBackend>() : nullptr;
    return X11HotKeyBackend::create();
}

} // namespace wexo
