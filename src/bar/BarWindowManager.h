#pragma once

#include "bar/BarView.h"

#include <QPointer>
#include <QRect>

namespace wexo {

// The owner of the floating bar's window: made on the first request at the bottom right of the
// primary screen and kept for the life of the process. A bar whose monitor is unplugged goes back
// to that place on the primary screen. Main thread only.
class BarWindowManager {
public:
    static constexpr int barHeight = 38;
    // From the right and the bottom edge of the screen's available area.
    static constexpr int screenMargin = 20;

    static BarWindowManager& shared();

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

    QPointer<BarView> m_window;
};

} // namespace wexo
