#pragma once

namespace wexo {

// The desktop session Wexo runs in, and the platform backends chosen for it once at start-up.
// In a Wayland session the screen and the global shortcuts come from the desktop portal (no
// shortcuts where the desktop has no GlobalShortcuts portal: the `wexo --action` commands stand
// in); in an X11 session from the X server. Wexo's windows are X11 windows in both (XWayland).
class SessionBackends {
public:
    // WAYLAND_DISPLAY is set, or XDG_SESSION_TYPE says wayland.
    static bool isWaylandSession();
    // Puts the session's backends in place and reports the session in the log, once; before
    // anything captures or takes shortcuts.
    static void install();
};

} // namespace wexo
