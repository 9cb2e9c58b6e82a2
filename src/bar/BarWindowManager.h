#pragma once

#include "bar/BarView.h"

#include <QPointer>
#include <QRect>

namespace wexo {

class ShortcutManager;
class WindowHints;

// The owner of the floating bar's window: made on the first request at the bottom right of the
// primary screen and kept for the life of the process. A bar whose monitor is unplugged goes back
// to that place on the primary screen. Main thread only.
class BarWindowManager {
public:
    // From the right and the bottom edge of the screen's available area.
    static constexpr int screenMargin = 20;

    static BarWindowManager& shared();

    // What the bar is made with; set at start-up, before the first barWindow().
    void setShortcutManager(ShortcutManager& manager) { m_shortcutManager = &manager; }
    void setWindowHints(WindowHints& windowHints) { m_windowHints = &windowHints; }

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
    BarWindowManager() = default;

    // Puts the bar back at its first place on the primary screen when it is on no screen.
    void keepOnScreen();

    ShortcutManager* m_shortcutManager = nullptr;
    WindowHints* m_windowHints = nullptr;
    QPointer<BarView> m_window;
};

} // namespace wexo
