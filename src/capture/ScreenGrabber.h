#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class QScreen;

namespace wexo {

// A stream of frames of one screen. Frames have the screen's device pixels, with their device pixel
// ratio set to the screen's (so their logical size is the screen's), 32 bits per pixel, and never
// show the pointer. Frames
// arrive asynchronously on the main thread, so a backend whose frames come later (a desktop
// portal's stream) fits behind the same interface. One grabber serves one capture.
class ScreenGrabber : public QObject {
    Q_OBJECT
public:
    // Starts the stream; returns the platform's error text when it cannot start.
    virtual std::optional<QString> start(QScreen* screen) = 0;
    // Stops the stream: no frame arrives afterwards. Returns the platform's error text on failure.
    virtual std::optional<QString> stop() = 0;
    // How long a capture waits for the first frame after start(): a stream that needs the user's
    // consent first (a desktop portal) takes seconds, a local grab a moment.
    virtual std::chrono::milliseconds frameWait() const = 0;
    // Whether a successful start() has only asked for the stream, which may wait for the user (a
    // desktop's consent dialog) without bound: it then ends with started() or startFailed().
    virtual bool startsLater() const { return false; }

signals:
    void frameArrived(const QImage& frame);
    // The end of a start that startsLater().
    void started();
    void startFailed(const QString& error);
};

} // namespace wexo
