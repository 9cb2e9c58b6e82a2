#pragma once

// Screen frames on Qt's offscreen platform, for tests of which screen gets captured there.

#include "capture/ScreenGrabber.h"

#include <QPixmap>
#include <QScreen>
#include <QTimer>

namespace wexo::test {

// The offscreen platform takes a root grab's rectangle in global coordinates, where the X11
// grabber passes it relative to the screen as Qt's xcb backend wants it.
class OffscreenScreenGrabber : public ScreenGrabber {
public:
    std::optional<QString> start(QScreen* screen) override {
        const QRect geometry = screen->geometry();
        QImage frame = screen->grabWindow(0, geometry.x(), geometry.y(), geometry.width(), geometry.height())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
        QTimer::singleShot(0, this, [this, frame] { emit frameArrived(frame); });
        return std::nullopt;
    }
    std::optional<QString> stop() override { return std::nullopt; }
    std::chrono::milliseconds frameWait() const override { return std::chrono::seconds(1); }
};

} // namespace wexo::test
