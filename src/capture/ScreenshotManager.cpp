#include "ScreenshotManager.h"

#include "X11ScreenGrabber.h"
#include "core/AnalyticsManager.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace wexo {

ScreenshotManager::ScreenshotManager()
    : m_screenshotStore(ScreenshotStore::shared()) {}

ScreenshotManager& ScreenshotManager::shared() {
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

QPointer<ScreenCapture> ScreenshotManager::captureScreenshot(QScreen* screen, std::optional<QRectF> area,
                                                             CaptureHandler done) {
    std::unique_ptr<ScreenGrabber> grabber =
        m_grabberFactory ? m_grabberFactory() : std::make_unique<X11ScreenGrabber>();
    return new ScreenCapture(std::move(grabber), chooseScreen(screen), area, std::move(done), this);
}

QPointer<ScreenCapture> ScreenshotManager::captureAndStore(QScreen* screen, std::optional<QRectF> area,
                                                           CaptureHandler done, const QImage& frozenFrame) {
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
    if (!frozenFrame.isNull())
        return new ScreenCapture(frozenFrame, area, std::move(publish), this);
    return captureScreenshot(screen, area, std::move(publish));
}

QImage ScreenshotManager::croppedImage(const QImage& image, std::optional<QRectF> rect) {
    if (!rect || rect->isEmpty())
        return image;
    const QRect pixels = rect->toAlignedRect();
    if (!pixels.intersects(image.rect()))
        return image;
    return image.copy(pixels);
}

} // namespace wexo
