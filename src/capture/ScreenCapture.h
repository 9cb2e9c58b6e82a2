#pragma once

#include "ScreenGrabber.h"
#include "ScreenshotError.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace wexo {

using CaptureResult = std::variant<QImage, ScreenshotError>;
using CaptureHandler = std::function<void(const CaptureResult& result)>;

// One running capture of one screen. It starts its grabber (waiting as long as a grabber that
// startsLater() needs), looks for the first frame every 100 ms until the grabber's frame wait is
// over (timers on the event loop), stops the grabber and hands the frame as the grabber gave it,
// or the error, to its handler: once, on the main thread,
// never before the call that made it has returned. After cancel() the grabber is stopped and
// nothing reaches the handler. Deletes itself when done.
class ScreenCapture : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds pollInterval{100};

    enum class FrameWait {
        // The frame is looked for every pollInterval.
        polled,
        // The first frame ends the wait as it arrives; the wait keeps its bound.
        firstFrame,
    };

    // screen null: the capture ends with noDisplay; grabber null: with captureFailed.
    ScreenCapture(std::unique_ptr<ScreenGrabber> grabber, QScreen* screen, CaptureHandler done,
                  QObject* parent = nullptr, FrameWait wait = FrameWait::polled);
    // A capture of a frame that was already taken: no grabber, delivered on the next loop turn.
    ScreenCapture(QImage frame, CaptureHandler done, QObject* parent = nullptr);

    void cancel();

private:
    void begin();
    void poll();
    void stopAndFinish();
    void finish(const CaptureResult& result);

    std::unique_ptr<ScreenGrabber> m_grabber;
    FrameWait m_wait = FrameWait::polled;
    QPointer<QScreen> m_screen;
    CaptureHandler m_done;
    std::optional<QImage> m_frame;
    QTimer m_pollTimer;
    int m_polls = 0;
    int m_maxPolls = 1;
    bool m_started = false;
};

} // namespace wexo
