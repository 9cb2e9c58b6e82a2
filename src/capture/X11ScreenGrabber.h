#pragma once

#include "ScreenGrabber.h"

#include <QFutureWatcher>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QScreen>

namespace wexo {

// Reads the screen's pixels from the X server. X11 hands out the root window's content at once,
// so the stream delivers one frame as soon as it is read. The read and the conversion of the
// pixels run on a worker thread over an X connection of their own (with shared memory where the
// server offers it), so a large screen never holds up the main thread. The X server leaves the
// pointer out of GetImage.
class X11ScreenGrabber : public ScreenGrabber {
    Q_OBJECT
public:
    X11ScreenGrabber();

    std::optional<QString> start(QScreen* screen) override;
    std::optional<QString> stop() override;
    // The frame is there on the next loop turn; a loaded server may still take a while.
    std::chrono::milliseconds frameWait() const override { return std::chrono::seconds(1); }

    // One frame of screen at its device pixels in Format_RGB32, with their ratio to the screen's
    // logical pixels as device pixel ratio; null when the grab failed. Blocks until it is read.
    static QImage grabDevicePixels(QScreen* screen);

private:
    // What a worker needs to grab a screen: no QScreen, which belongs to the main thread.
    struct Target {
        QByteArray display;
        QRect devicePixels; // in the root window
        qreal ratio = 1;
    };
    // Whether Qt talks to an X server, which the worker can then reach on its own; if so, waits
    // until the server has handled Qt's requests so far.
    static bool onX11();
    static Target targetOf(QScreen* screen);
    static QImage grab(const Target& target);
    // Main thread only.
    static QImage grabThroughQt(QScreen* screen);
    void deliver();

    QPointer<QScreen> m_screen;
    QFutureWatcher<QImage> m_grab;
    bool m_delivered = false;
};

} // namespace wexo
