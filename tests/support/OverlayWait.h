#pragma once

#include "area_selection/ScreenSelectionManager.h"
#include "area_selection/ScreenSelectionOverlay.h"

#include <QTest>

// The selection overlay once it shows and is exposed; its frame is grabbed first, which takes a
// while on a busy machine. None when it never comes.
inline wexo::ScreenSelectionOverlay* waitForOverlay() {
    using wexo::ScreenSelectionManager;
    if (!QTest::qWaitFor(
            [] {
                return ScreenSelectionManager::overlayWindow() &&
                       ScreenSelectionManager::overlayWindow()->isVisible();
            },
            10000))
        return nullptr;
    wexo::ScreenSelectionOverlay* overlay = ScreenSelectionManager::overlayWindow();
    return QTest::qWaitForWindowExposed(overlay) ? overlay : nullptr;
}
