#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace wexo {

// Runs an update at most once per frame. A request when no frame is running updates at once and
// starts a frame; requests during the frame make one more update when it ends, which shows the
// state of then. Main thread only.
class FrameThrottle : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds frameInterval{16};

    explicit FrameThrottle(std::function<void()> update, QObject* parent = nullptr);

    void request();
    // Updates now, taking the place of a pending update.
    void updateNow();
    // Runs the pending update, if any, now.
    void flush();
    bool isPending() const { return m_pending; }

private:
    void run();

    std::function<void()> m_update;
    QTimer m_frame;
    bool m_pending = false;
};

} // namespace wexo
