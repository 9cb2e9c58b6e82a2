#pragma once

#include "preferences/PreferencesView.h"

#include <QPointer>
#include <QRect>

namespace wexo {

class ShortcutManager;
class WindowHints;

// The single owner of the preferences window: makes it once, above an anchor window, and keeps
// it for the life of the process. Main thread only.
class PreferencesWindowController {
public:
    static constexpr int anchorGap = 40;

    static PreferencesWindowController& shared();

    // What the window is made with; set at start-up, before the first makeWindow().
    void setShortcutManager(ShortcutManager& manager) { m_shortcutManager = &manager; }
    void setWindowHints(WindowHints& windowHints) { m_windowHints = &windowHints; }

    // The window once made; never destroyed, closing only hides it.
    PreferencesView* window() const { return m_window; }

    // Makes the window with its right edge on the anchor's and its bottom edge 40 points above
    // the anchor's top, and brings it to the front with the focus. Does nothing once made.
    void makeWindow(const QWidget& anchor);

    // Where the window goes for an anchor's frame (global coordinates, y downwards). A window
    // that would leave the screen area the anchor is on (a bar dragged to the top) is moved
    // into it, so that it can be reached.
    static QRect frameFor(const QRect& anchorFrame, const QRect& availableArea);

private:
    PreferencesWindowController() = default;

    ShortcutManager* m_shortcutManager = nullptr;
    WindowHints* m_windowHints = nullptr;
    QPointer<PreferencesView> m_window;
};

} // namespace wexo
