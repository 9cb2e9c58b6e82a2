/*
 * Asks the desktop portal for one screenshot, only to learn whether the user allows capture, and
 * stores the answer in QSettings. isGranted() reads that answer, and counts it as granted until an
 * answer exists.
 */
#include "PortalScreenCapturePermission.h"

#include "PortalScreenGrabber.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSettings>
#include <QTimer>

namespace wexo {

namespace {

const QString kAnswerKey = QStringLiteral("capture/portalAllowed");

} // namespace

PortalScreenCapturePermission::PortalScreenCapturePermission(QDBusConnection bus)
    : m_bus(std::move(bus)) {}

QString PortalScreenCapturePermission::howToAllow() const {
    return QCoreApplication::translate(
        "PortalScreenCapturePermission",
        "Your desktop asks before Wexo takes a screenshot. If you refused, allow screenshots for "
        "Wexo in your desktop's privacy settings, or press Grant access to be asked again.");
}

bool PortalScreenCapturePermission::isGranted() const {
    // With no stored answer this reports granted, because the desktop asks at its first real
    // capture.
    return QSettings().value(kAnswerKey, true).toBool();
}

void PortalScreenCapturePermission::request(QObject* context, std::function<void(bool granted)> answered) {
    auto* grabber = new PortalScreenGrabber(m_bus);
    const QPointer<QObject> receiver(context);
    // This runs once per request: it stops and frees the grabber, stores the answer, and calls
    // back only while context still exists.
    auto finish = [grabber, receiver, answered = std::move(answered)](bool granted) {
        grabber->stop();
        grabber->deleteLater();
        QSettings().setValue(kAnswerKey, granted);
        if (receiver)
            answered(granted);
    };
    QObject::connect(grabber, &ScreenGrabber::started, grabber, [finish] { finish(true); });
    QObject::connect(grabber, &ScreenGrabber::startFailed, grabber, [finish] { finish(false); });
    // A start error also ends as not granted, but on the next loop turn, so answered never runs
    // inside request().
    if (grabber->start(QGuiApplication::primaryScreen()))
        QTimer::singleShot(0, grabber, [finish] { finish(false); });
}

} // namespace wexo
