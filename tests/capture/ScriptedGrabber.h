#pragma once

#include "capture/ScreenGrabber.h"

#include <QImage>
#include <QTimer>

#include <memory>

// A grabber whose stream behaves as a test says: it can fail to start or stop, deliver its frame
// after a delay, or never. Stands in for streams that a real X server never produces.
struct GrabberScript {
    std::optional<QString> startError;
    std::optional<QString> stopError;
    std::optional<int> frameAfterMs; // none: no frame ever
    std::chrono::milliseconds frameWait{1000};
    QImage frame;
    int starts = 0;
    int stops = 0;
};

class ScriptedGrabber : public wexo::ScreenGrabber {
public:
    explicit ScriptedGrabber(std::shared_ptr<GrabberScript> script)
        : m_script(std::move(script)) {
        m_delivery.setSingleShot(true);
        m_delivery.setTimerType(Qt::PreciseTimer);
        connect(&m_delivery, &QTimer::timeout, this, [this] { emit frameArrived(m_script->frame); });
    }

    std::optional<QString> start(QScreen*) override {
        ++m_script->starts;
        if (m_script->startError)
            return m_script->startError;
        if (m_script->frameAfterMs)
            m_delivery.start(*m_script->frameAfterMs);
        return std::nullopt;
    }

    std::optional<QString> stop() override {
        ++m_script->stops;
        m_delivery.stop();
        return m_script->stopError;
    }

    std::chrono::milliseconds frameWait() const override { return m_script->frameWait; }

private:
    std::shared_ptr<GrabberScript> m_script;
    QTimer m_delivery;
};
