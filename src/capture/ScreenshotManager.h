#pragma once

#include "ScreenCapture.h"
#include "ScreenGrabber.h"
#include "ScreenshotStore.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

class QScreen;

namespace wexo {

// Takes still images of one screen and publishes them in the ScreenshotStore. Main thread only.
//
// Areas are rectangles in the screen's logical pixels from its top-left corner, y downward: the
// frames have one pixel per logical pixel, so they select exactly the pixels the user saw.
class ScreenshotManager : public QObject {
    Q_OBJECT
public:
    using GrabberFactory = std::function<std::unique_ptr<ScreenGrabber>()>;

    static ScreenshotManager& shared();

    ScreenshotStore& screenshotStore() const { return m_screenshotStore; }

    // Makes the grabber of each capture: the platform's, set at start-up. Without one every
    // capture fails.
    void setGrabberFactory(GrabberFactory factory);

    // The screen to capture: screen; else the screen of the focused window; else the primary
    // screen; else none.
    static QScreen* chooseScreen(QScreen* screen);

    // One frame of the chosen screen as the grabber gives it: device pixels, with the screen's
    // device pixel ratio. The first frame ends the wait as soon as it arrives: a frozen frame that
    // stands for the live screen (the selection overlay's) should show at once. The returned
    // handle cancels.
    QPointer<ScreenCapture> captureFrame(QScreen* screen, CaptureHandler done);

    // One frame of the chosen screen at its logical size, cropped to area when given. The returned
    // handle cancels.
    QPointer<ScreenCapture> captureScreenshot(QScreen* screen, std::optional<QRectF> area,
                                              CaptureHandler done);

    // captureScreenshot(), then on success publishes the image as a new unprocessed item and sends
    // "Screenshot Captured" and "Screenshot Saved". frozenFrame, when not null, is a frame of the
    // screen taken earlier (the selection overlay's): it is cropped and published instead of a new
    // grab, so the stored image is exactly what the user selected on. On failure nothing changes.
    QPointer<ScreenCapture> captureAndStore(QScreen* screen, std::optional<QRectF> area,
                                            CaptureHandler done = {}, const QImage& frozenFrame = {});

    // The part of image inside rect (logical pixels, top-left origin), with the size of rect and
    // one pixel per logical pixel: rect is rounded outwards to whole pixels and clipped to the
    // image, cut at the image's device pixels, and the pixels of rect outside the image are zero
    // (black in a screen frame). When the clipped rectangle is empty the whole image is returned,
    // at its logical size.
    static QImage croppedImage(const QImage& image, std::optional<QRectF> rect);

private:
    ScreenshotManager();

    QPointer<ScreenCapture> startCapture(QScreen* screen, CaptureHandler done, ScreenCapture::FrameWait wait);
    static CaptureHandler croppingTo(std::optional<QRectF> area, CaptureHandler done);

    ScreenshotStore& m_screenshotStore;
    GrabberFactory m_grabberFactory;
};

} // namespace wexo
