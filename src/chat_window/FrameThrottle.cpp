#include "FrameThrottle.h"

namespace wexo {

FrameThrottle::FrameThrottle(std::function<void()> update, QObject* parent)
    : QObject(parent)
    , m_update(std::move(update)) {
    m_frame.setSingleShot(true);
    m_frame.setInterval(frameInterval);
    // Frames are short: the default coarse timer may stretch them by several milliseconds.
    m_frame.setTimerType(Qt::PreciseTimer);
    connect(&m_frame, &QTimer::timeout, this, &FrameThrottle::flush);
}

void FrameThrottle::request() {
    if (m_frame.isActive())
        m_pending = true;
    else
        run();
}

void FrameThrottle::updateNow() {
    run();
}

void FrameThrottle::flush() {
    if (m_pending)
        run();
}

void FrameThrottle::run() {
    m_pending = false;
    m_frame.start();
    m_update();
}

} // namespace wexo
