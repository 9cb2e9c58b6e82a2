#include "ScreenSelectionManager.h"

#include "capture/ScreenshotManager.h"
#include "core/StandardOutput.h"
#include "ui/BringToFront.h"

#include <QFutureWatcher>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QtConcurrent/QtConcurrentRun>

namespace wexo {

Q_LOGGING_CATEGORY(lcAreaSelection, "wexo.area_selection", QtWarningMsg)

WindowHints* ScreenSelectionManager::s_windowHints = nullptr;
bool ScreenSelectionManager::s_grabbing = false;
QPointer<ScreenSelectionOverlay> ScreenSelectionManager::s_overlayWindow;

ScreenSelectionOverlay* ScreenSelectionManager::overlayWindow() {
    return s_overlayWindow && s_overlayWindow->isActive() ? s_overlayWindow.data() : nullptr;
}

void ScreenSelectionManager::startSelection(QScreen* screen, Completion completion) {
    // An overlay whose frame is still being grabbed counts as active too: opening a second one
    // would stack two overlays with two completions.
    if (s_grabbing || (overlayWindow() && overlayWindow()->isVisible())) {
        writeStandardOutputLine(QStringLiteral("Overlay already active, ignoring new request."));
        return;
    }
    Q_ASSERT(s_windowHints);
    QPointer<QScreen> target = ScreenshotManager::chooseScreen(screen);
    s_grabbing = true;
    // The frame keeps the screen's device pixels: the overlay shows it sharp on a scaled screen and
    // the area is cut from it at that resolution.
    ScreenshotManager::shared().captureFrame(
        target, [target, completion = std::move(completion)](const CaptureResult& result) {
            const QImage* frame = std::get_if<QImage>(&result);
            if (!frame || !target) {
                s_grabbing = false;
                qCWarning(lcAreaSelection)
                    << "No frame of the screen to select on:"
                    << (frame ? QStringLiteral("screen gone") : std::get<ScreenshotError>(result).caseName());
                return;
            }
            ScreenSelectionOverlay* overlay = createOverlay(target, *frame, completion);
            // Dimming a large frame takes longer than a frame of the main thread; meanwhile the
            // window gets its backing store.
            auto* dimming = new QFutureWatcher<QImage>(overlay);
            QObject::connect(dimming, &QFutureWatcherBase::finished, overlay, [overlay, dimming] {
                // Its screen went away meanwhile: the selection starts again elsewhere.
                if (!overlay->isActive())
                    return;
                s_grabbing = false;
                overlay->setDimmedFrame(dimming->result());
                s_overlayWindow = overlay;
                bringToFront(overlay);
            });
            dimming->setFuture(QtConcurrent::run(&ScreenSelectionOverlay::dimmedFrame, *frame));
            overlay->prepareBackingStore();
        });
}

ScreenSelectionOverlay* ScreenSelectionManager::createOverlay(QScreen* target, const QImage& frame,
                                                              const Completion& completion) {
    const QPoint screenOrigin = target->geometry().topLeft();
    auto* overlay = new ScreenSelectionOverlay(target, frame, *s_windowHints,
                                               [frame, screenOrigin, completion](const QRectF& rect) {
                                                   s_overlayWindow = nullptr;
                                                   completion(rect.translated(-screenOrigin), frame);
                                               });
    // When the monitor is unplugged the selection goes on over the primary screen, once Qt has
    // settled the remaining ones.
    QObject::connect(
        overlay, &ScreenSelectionOverlay::screenLost, qApp,
        [completion] {
            s_overlayWindow = nullptr;
            s_grabbing = false;
            startSelection(QGuiApplication::primaryScreen(), completion);
        },
        Qt::QueuedConnection);
    return overlay;
}

} // namespace wexo
