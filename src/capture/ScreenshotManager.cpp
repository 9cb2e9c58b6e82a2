/*
 * Each capture request goes through startCapture, which builds a ScreenCapture parented to this
 * manager from a new grabber made by the factory (null when no factory is set), the resolved
 * screen and a frame-wait mode. Screenshot requests wrap the caller's handler with croppingTo, so
 * a successful frame reaches it already cropped and at its logical size. captureAndStore wraps the
 * handler once more so that a success is put in the shared ScreenshotStore and tracked before the
 * caller hears of it. When it is given a frozen frame, that image is used in place of a new grab.
 */
#include "ScreenshotManager.h"

#include "core/AnalyticsManager.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace wexo {

ScreenshotManager::ScreenshotManager()
    : m_screenshotStore(ScreenshotStore::shared()) {}

ScreenshotManager& ScreenshotManager::shared() {
    // Built on the first call only and never deleted here, so the instance stays valid for the
    // rest of the program.
    static ScreenshotManager* manager = new ScreenshotManager;
    return *manager;
}

void ScreenshotManager::setGrabberFactory(GrabberFactory factory) {
    m_grabberFactory = std::move(factory);
}

QScreen* ScreenshotManager::chooseScreen(QScreen* screen) {
    if (screen)
        return screen;
    if (const QWindow* window = QGuiApplication::focusWindow(); window && window->screen())
        return window->screen();
    return QGuiApplication::primaryScreen();
}

QPointer<ScreenCapture> ScreenshotManager::captureFrame(QScreen* screen, CaptureHandler done) {
    return startCapture(screen, std::move(done), ScreenCapture::FrameWait::firstFrame);
}

QPointer<ScreenCapture> ScreenshotManager::captureScreenshot(QScreen* screen, std::optional<QRectF> area,
                                                             CaptureHandler done) {
    return startCapture(screen, croppingTo(area, std::move(done)), ScreenCapture::FrameWait::polled);
}

QPointer<ScreenCapture> ScreenshotManager::startCapture(QScreen* screen, CaptureHandler done,
                                                        ScreenCapture::FrameWait wait) {
    // With no factory set, the capture gets a null grabber.
    return new ScreenCapture(m_grabberFactory ? m_grabberFactory() : nullptr, chooseScreen(screen),
                             std::move(done), this, wait);
}

QPointer<ScreenCapture> ScreenshotManager::captureAndStore(QScreen* screen, std::optional<QRectF> area,
                                                           CaptureHandler done, const QImage& frozenFrame) {
    // Only whether an area was given is captured for the analytics; the caller's handler is moved
    // in and may be empty.
    auto publish = [this, hasArea = area.has_value(), done = std::move(done)](const CaptureResult& result) {
        if (const QImage* image = std::get_if<QImage>(&result)) {
            m_screenshotStore.setNewScreenshot(ScreenshotItem(*image));
            AnalyticsManager::shared().track(
                QStringLiteral("Screenshot Captured"),
                {{QStringLiteral("type"), hasArea ? QStringLiteral("area") : QStringLiteral("full_screen")},
                 {QStringLiteral("has_area"), hasArea}});
            AnalyticsManager::shared().track(QStringLiteral("Screenshot Saved"));
        }
        if (done)
            done(result);
    };
    // The frozen frame is cropped the same way as a live screenshot, so both paths hand the store
    // an image at logical size.
    if (!frozenFrame.isNull())
        return new ScreenCapture(frozenFrame, croppingTo(area, std::move(publish)), this);
    return captureScreenshot(screen, area, std::move(publish));
}

CaptureHandler ScreenshotManager::croppingTo(std::optional<QRectF> area, CaptureHandler done) {
    return [area, done = std::move(done)](const CaptureResult& result) {
        // Only an image result is cropped; any other result is passed on unchanged.
        if (const QImage* frame = std::get_if<QImage>(&result))
            done(croppedImage(*frame, area));
        else
            done(result);
    };
}

QImage ScreenshotManager::croppedImage(const QImage& image, std::optional<QRectF> rect) {
    const qreal ratio = image.devicePixelRatio();
    // The image's size divided by its ratio, for example 3840x2160 at ratio 2 gives 1920x1080.
    const QSize logicalSize = image.deviceIndependentSize().toSize();
    const auto atLogicalSize = [](QImage pixels, QSize size) {
        if (pixels.size() != size)
            pixels = pixels.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The ratio is reset so the returned image reports one pixel per logical pixel.
        pixels.setDevicePixelRatio(1);
        return pixels;
    };
    // No area, or an empty one, means the whole frame.
    if (!rect || rect->isEmpty())
        return atLogicalSize(image, logicalSize);
    const QRect logical = rect->toAlignedRect();
    // An area lying entirely outside the frame also falls back to the whole frame rather than
    // returning an all-black image.
    if (!logical.intersects(QRect(QPoint(), logicalSize)))
        return atLogicalSize(image, logicalSize);
    // Cut at device pixels, so a scaled screen's crop is as sharp as the screen, then keep one pixel
    // per logical pixel like every stored image.
    const QRect device =
        QRectF(QPointF(logical.topLeft()) * ratio, QSizeF(logical.size()) * ratio).toAlignedRect();
    // Example at ratio 2: area (10.5, 20, 100x50) is aligned to (10, 20, 101x50), cut at device
    // (20, 40, 202x100), then scaled back to 101x50.
    return atLogicalSize(image.copy(device), logical.size());
}

} // namespace wexo
