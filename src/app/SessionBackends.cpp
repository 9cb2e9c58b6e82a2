/*
 * Chooses how screen capture and global shortcuts work from the kind of session. In a Wayland
 * session it installs portal-based factories in the shared registries; in an X11 session it
 * changes nothing and only logs.
 */
#include "app/SessionBackends.h"

#include "capture/PortalScreenGrabber.h"
#include "capture/ScreenshotManager.h"
#include "shortcuts/PortalHotKeyBackend.h"
#include "shortcuts/ShortcutRegistry.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSession, "wexo.session", QtInfoMsg)

namespace wexo {

bool SessionBackends::isWaylandSession() {
    // Either signal is enough; the session-type comparison ignores case.
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qgetenv("XDG_SESSION_TYPE").compare("wayland", Qt::CaseInsensitive) == 0;
}

void SessionBackends::install() {
    if (!isWaylandSession()) {
        qCInfo(lcSession) << "X11 session: screen capture and global shortcuts through the X server";
        return;
    }
    ScreenshotManager::shared().setGrabberFactory([] { return std::make_unique<PortalScreenGrabber>(); });
    const bool shortcuts = PortalHotKeyBackend::isAvailable();
    // A null backend leaves the shared registry with no global shortcuts.
    ShortcutRegistry::setSharedBackend(shortcuts ? std::make_unique<PortalHotKeyBackend>() : nullptr);
    qCInfo(lcSession).noquote()
        << "Wayland session: windows through XWayland, screen capture through the desktop portal,"
        << (shortcuts
                ? "global shortcuts through the desktop portal"
                : "no global shortcuts portal: bind `wexo --action NAME` in the desktop's keyboard settings");
}

} // namespace wexo
