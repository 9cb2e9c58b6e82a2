#pragma once

#include "ScreenGrabber.h"

#include <QPointer>
#include <QScreen>
#include <QTimer>

namespace wexo {

// Reads the screen's pixels from the X server through Qt. X11 hands out the root window's
// content at once, so the stream delivers one frame on the first turn of the event loop after
// start(). The X server leaves the pointer out of GetImage.
class X11ScreenGrabber : public ScreenGrabber {
    Q_OBJECT
public:
    X11ScreenGrabber();

    std::optional<QString> start(QScreen* screen) override;
    std::optional<QString> stop() override;
    // The frame is there on the next loop turn; a loaded server may still take a while.
    std::chrono::milliseconds frameWait() const override { return std::chrono::seconds(1); }

    // One frame of screen at its device pixels in Format_RGB32, with their ratio to the screen's
    // logical pixels as device pixel ratio; null when the grab failed.
    static QImage grabDevicePixels(QScreen* screen);

private:
    QPointer<QScreen> m_screen;
    QTimer m_delivery;
};

} // namespace wexo
