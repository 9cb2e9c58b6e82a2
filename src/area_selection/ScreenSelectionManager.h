#pragma once

#include "ScreenSelectionOverlay.h"

#include <QImage>
#include <QPointer>
#include <QRectF>

#include <functional>

class QScreen;

namespace wexo {

// Lets the user drag out a rectangle on one screen. Main thread only.
class ScreenSelectionManager {
public:
    // area: in the screen's logical pixels from its top-left corner, y downward; zero-sized at
    // the press point for a click without a drag. frozenFrame: the frame the overlay showed, at the
    // screen's device pixels; pass both to ScreenshotManager::captureAndStore.
    using Completion = std::function<void(const QRectF& area, const QImage& frozenFrame)>;

    // Grabs the screen (the one ScreenshotManager::chooseScreen picks when screen is null), then
    // covers it with the overlay. Returns at once. completion runs on the main thread at most once,
    // after the overlay has been hidden, and never when the selection is cancelled or the grab
    // fails. While an overlay is being opened or shown, a new request writes "Overlay already
    // active, ignoring new request." to standard output and is dropped. When the screen goes away
    // while the overlay shows, the selection starts again on the primary screen.
    static void startSelection(QScreen* screen, Completion completion);

    // How the overlay takes the keyboard; set at start-up, before the first selection.
    static void setWindowHints(WindowHints& windowHints) { s_windowHints = &windowHints; }

    // The overlay being opened or shown, if any.
    static ScreenSelectionOverlay* overlayWindow();

private:
    // The overlay for frame over target, not shown yet.
    static ScreenSelectionOverlay* createOverlay(QScreen* target, const QImage& frame,
                                                 const Completion& completion);

    static WindowHints* s_windowHints;
    static bool s_grabbing;
    static QPointer<ScreenSelectionOverlay> s_overlayWindow;
};

} // namespace wexo
