#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace wexo {

// Whether this process may read the screen's pixels.
class ScreenCapturePermission {
public:
    virtual ~ScreenCapturePermission() = default;

    // Allowed now, asking nobody.
    virtual bool isGranted() const = 0;
    // Asks the user where the platform has a consent dialog (which may take the user's time).
    // answered(granted) runs once, on the main thread, never before this call has returned, and
    // not at all once context is destroyed.
    virtual void request(QObject* context, std::function<void(bool granted)> answered) = 0;
    // How the user allows it where the desktop itself asks, in the desktop's terms, shown while
    // it is not granted; empty where a settings page of the system grants it.
    virtual QString howToAllow() const { return {}; }
};

} // namespace wexo
