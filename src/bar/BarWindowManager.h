#pragma once

#include "bar/BarView.h"

#include <QPointer>
#include <QRect>

namespace wexo {

class AppNotifications;
class ChatWindowManager;
class PreferencesWindowManager;
class ShortcutManager;
class WindowHints;

// The owner of the floating bar's window: made on the first request at the bottom right of the
// primary screen and kept while this lives. A bar whose monitor is unplugged goes back
// to that place on the primary screen. Main thread only.
class BarWindowManager {
public:
    // From the right and the bottom edge of the screen's available area.
    static constexpr int screenMargin = 20;

    // What the bar is made with, what its toggle buttons toggle and where its capture buttons
    // post; all must outlive this.
    BarWindowManager(ShortcutManager& shortcutManager, WindowHints& windowHints, ChatWindowManager& chat,
                     PreferencesWindowManager& preferences, AppNotifications& notifications);
    ~BarWindowManager();
    BarWindowManager(const BarWindowManager&) = delete;
    BarWindowManager& operator=(const BarWindowManager&) = delete;

    // The bar's window once made, else null.
    BarView* window() const { return m_window; }
    // The bar's window, made on the first call; later calls return it as it is (the user may
    // have dragged it elsewhere). The caller shows it.
    BarView* barWindow();

    // The width for the two capture buttons' shortcut texts, by their character counts.
    static int barWidth(const QString& areaText, const QString& screenText);
    // Where a bar of this width goes in a screen's available area.
    static QRect barFrame(const QRect& availableArea, int width);

private:
    // Puts the bar back at its first place on the primary screen when it is on no screen.
    void keepOnScreen();

    ShortcutManager& m_shortcutManager;
    WindowHints& m_windowHints;
    ChatWindowManager& m_chat;
    PreferencesWindowManager& m_preferences;
    AppNotifications& m_notifications;
    QPointer<BarView> m_window;
};

} // namespace wexo
