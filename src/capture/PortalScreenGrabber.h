#pragma once

#include "ScreenGrabber.h"

#include <QDBusConnection>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QVariantMap>

namespace wexo {

// Takes the screen's pixels through the desktop portal's Screenshot interface, the way a Wayland
// session lets a program read the screen. The portal answers through a Request object whose
// Response signal names an image file of the whole desktop (every output, at the largest output
// scale); the grabber crops the screen out of it and removes the file. The first request may
// show the desktop's consent dialog, so start() only asks: the frame follows with started(), or
// startFailed() carries the refusal or the error.
class PortalScreenGrabber : public ScreenGrabber {
    Q_OBJECT
public:
    explicit PortalScreenGrabber(QDBusConnection bus = QDBusConnection::sessionBus());
    ~PortalScreenGrabber() override;

    std::optional<QString> start(QScreen* screen) override;
    std::optional<QString> stop() override;
    bool startsLater() const override { return m_starting; }
    // The frame is there when started() comes: the unbounded wait for the user is before it.
    std::chrono::milliseconds frameWait() const override { return std::chrono::seconds(1); }

    // The part of the whole-desktop image that shows screen: desktop spans desktopGeometry (the
    // union of all screens, in the same units as screenGeometry) at one scale. The result is
    // 32-bit RGB at the image's pixels, with its ratio to screenGeometry's units as device pixel
    // ratio; null when screenGeometry lies outside the desktop.
    static QImage screenFromDesktop(const QImage& desktop, const QRect& desktopGeometry,
                                    const QRect& screenGeometry);

private slots:
    void handleResponse(uint response, const QVariantMap& results);

private:
    void listenTo(const QString& requestPath);
    void finishStart(const QString& error);

    QDBusConnection m_bus;
    QPointer<QScreen> m_screen;
    QString m_requestPath;
    bool m_starting = false;
};

} // namespace wexo
