#pragma once

#include "ScreenCapturePermission.h"

#include <QDBusConnection>

namespace wexo {

// The desktop portal's answer on whether Wexo may take screenshots. The portal has no question of
// its own to ask ahead of a capture, so request() takes one screenshot through it: the desktop
// shows its consent dialog where it has one, and its answer is kept in the settings and is what
// isGranted() reports from then on. Before any answer it is granted: the desktop asks at the
// first capture itself.
class PortalScreenCapturePermission : public ScreenCapturePermission {
public:
    explicit PortalScreenCapturePermission(QDBusConnection bus = QDBusConnection::sessionBus());

    bool isGranted() const override;
    void request(QObject* context, std::function<void(bool granted)> answered) override;
    QString howToAllow() const override;

private:
    QDBusConnection m_bus;
};

} // namespace wexo
