/*
 * Runs one capture: begin() starts the grabber on the next loop turn. A timer then polls for the
 * frame, or the firstFrame mode ends as soon as the frame arrives. stopAndFinish() stops the
 * grabber and picks the frame or the error. finish() hands it to the handler once.
 */
#include "ScreenCapture.h"

#include <algorithm>

namespace wexo {

ScreenCapture::ScreenCapture(std::unique_ptr<ScreenGrabber> grabber, QScreen* screen, CaptureHandler done,
                             QObject* parent, FrameWait wait)
    : QObject(parent)
    , m_grabber(std::move(grabber))
    , m_wait(wait)
    , m_screen(screen)
    , m_done(std::move(done)) {
    m_pollTimer.setInterval(pollInterval);
    connect(&m_pollTimer, &QTimer::timeout, this, &ScreenCapture::poll);
    if (m_grabber) {
        // The number of ticks allowed is frameWait / 100 ms, at least 1. For example, the portal's
        // 1 s gives 10 ticks, and a 50 ms wait rounds to 0 and becomes 1.
        m_maxPolls = std::max(1, int(m_grabber->frameWait() / pollInterval));
        connect(m_grabber.get(), &ScreenGrabber::frameArrived, this, [this](const QImage& frame) {
            // Only the first usable frame counts.
            if (m_frame || frame.isNull())
                return;
            m_frame = frame;
            if (m_wait == FrameWait::firstFrame && m_done && m_started)
                stopAndFinish();
        });
        // Only a grabber that startsLater() gets its poll timer here; the m_started check ignores
        // signals that come after the capture has ended.
        connect(m_grabber.get(), &ScreenGrabber::started, this, [this] {
            if (m_done && m_started && !m_pollTimer.isActive())
                m_pollTimer.start();
        });
        connect(m_grabber.get(), &ScreenGrabber::startFailed, this, [this](const QString& error) {
            if (!m_done || !m_started)
                return;
            m_started = false;
            finish(ScreenshotError::captureFailed(error));
        });
    }
    // The start is deferred, so the handler never runs before the constructor has returned.
    QTimer::singleShot(0, this, &ScreenCapture::begin);
}

ScreenCapture::ScreenCapture(QImage frame, CaptureHandler done, QObject* parent)
    : QObject(parent)
    , m_done(std::move(done))
    , m_frame(std::move(frame)) {
    QTimer::singleShot(0, this, [this] { finish(*m_frame); });
}

void ScreenCapture::cancel() {
    if (!m_done)
        return;
    m_done = nullptr;
    m_pollTimer.stop();
    // The grabber is stopped only if begin() had started it.
    if (m_started)
        m_grabber->stop();
    deleteLater();
}

void ScreenCapture::begin() {
    if (!m_done)
        return;
    if (!m_screen) {
        finish(ScreenshotError::noDisplay());
        return;
    }
    if (!m_grabber) {
        finish(ScreenshotError::captureFailed(QStringLiteral("No screen grabber on this platform")));
        return;
    }
    if (const auto error = m_grabber->start(m_screen)) {
        finish(ScreenshotError::captureFailed(*error));
        return;
    }
    m_started = true;
    // A frame emitted during start() itself ends the capture at once.
    if (m_wait == FrameWait::firstFrame && m_frame) {
        stopAndFinish();
        return;
    }
    // The frame wait is bounded; the user's answer to a consent dialog is not.
    if (!m_grabber->startsLater())
        m_pollTimer.start();
}

void ScreenCapture::poll() {
    ++m_polls;
    // The capture ends at the first tick that finds a frame, or after m_maxPolls ticks without
    // one.
    if (!m_frame && m_polls < m_maxPolls)
        return;
    stopAndFinish();
}

void ScreenCapture::stopAndFinish() {
    m_pollTimer.stop();
    m_started = false;
    if (const auto error = m_grabber->stop()) {
        finish(ScreenshotError::captureFailed(*error));
        return;
    }
    if (!m_frame) {
        finish(ScreenshotError::noFrame());
        return;
    }
    finish(*m_frame);
}

void ScreenCapture::finish(const CaptureResult& result) {
    // m_done is cleared before the call, so a cancel() or a later signal during the handler does
    // nothing. deleteLater() keeps this object alive until the handler returns.
    const CaptureHandler done = std::exchange(m_done, nullptr);
    deleteLater();
    if (done)
        done(result);
}

} // namespace wexo
