#pragma once

#include "preferences/PreferencesView.h"

#include <QPointer>
#include <QRect>

namespace wexo {

class AppNotifications;
class ShortcutManager;
class StartAtLogin;
class WindowHints;

// The owner of the preferences window: makes it once, above an anchor window, and keeps it.
// Main thread only.
class PreferencesWindowController {
public:
    static constexpr int anchorGap = 40;

    // What the window is made with, and where its Logout posts the sign-in change; all must
    // outlive this.
    PreferencesWindowController(ShortcutManager& shortcutManager, StartAtLogin& startAtLogin,
                                WindowHints& windowHints, AppNotifications& notifications);
    ~PreferencesWindowController();
    PreferencesWindowController(const PreferencesWindowController&) = delete;
    PreferencesWindowController& operator=(const PreferencesWindowController&) = delete;

    // The window once made; kept while this lives, closing only hides it.
    PreferencesView* window() const { return m_window; }

    // Makes the window with its right edge on the anchor's and its bottom edge 40 points above
    // the anchor's top, and brings it to the front with the focus. Does nothing once made.
    void makeWindow(const QWidget& anchor);

    // Where the window goes for an anchor's frame (global coordinates, y downwards). A window
    // that would leave the screen area the anchor is on (a bar dragged to the top) is moved
    // into it, so that it can be reached.
    static QRect frameFor(const QRect& anchorFrame, const QRect& availableArea);

private:
    ShortcutManager& m_shortcutManager;
    StartAtLogin& m_startAtLogin;
    WindowHints& m_windowHints;
    AppNotifications& m_notifications;
    QPointer<PreferencesView> m_window;
};

} // namespace wexo
