/*
 * Crops one screen out of the desktop portal's whole-desktop screenshot. start() subscribes to the
 * Response signal of the portal request and sends the Screenshot call. The reply only confirms the
 * request path. handleResponse() then reads the named file, deletes it and emits frameArrived()
 * and started(), or startFailed(). m_starting marks a pending request, and every late reply or
 * Response checks it, so each start ends at most once.
 */
#include "PortalScreenGrabber.h"

#include "core/DesktopPortal.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QLoggingCategory>
#include <QUrl>

#include <cmath>

Q_LOGGING_CATEGORY(lcPortalCapture, "wexo.capture.portal", QtWarningMsg)

namespace wexo {

namespace {

const QString kScreenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");

} // namespace

PortalScreenGrabber::PortalScreenGrabber(QDBusConnection bus)
    : m_bus(std::move(bus)) {}

PortalScreenGrabber::~PortalScreenGrabber() {
    stop();
}

// A null screen or a disconnected bus fails at once, with no request left pending.
std::optional<QString> PortalScreenGrabber::start(QScreen* screen) {
    if (!screen)
        return QStringLiteral("No screen to grab");
    if (!m_bus.isConnected())
        return QStringLiteral("No session bus: %1").arg(m_bus.lastError().message());
    m_screen = screen;
    const QString token = DesktopPortal::handleToken();
    // The subscription is made before the call, on the path predicted from the token, so a quick
    // Response cannot come before anyone listens for it.
    listenTo(DesktopPortal::requestPath(m_bus, token));
    m_starting = true;

    QDBusMessage call = QDBusMessage::createMethodCall(DesktopPortal::service, DesktopPortal::path,
                                                       kScreenshotInterface, QStringLiteral("Screenshot"));
    // No dialog of the portal's own: the desktop asks for consent where it wants to.
    call << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("interactive"), false},
                        {QStringLiteral("modal"), false}};
    // The call returns at once; the answer, which may wait for the user, comes as Response.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *finished;
        // A reply that arrives after stop() or after the Response has already ended the start is
        // ignored.
        if (!m_starting)
            return;
        if (reply.isError()) {
            finishStart(
                QStringLiteral("The screenshot portal is not available: %1").arg(reply.error().message()));
            return;
        }
        // Portals older than handle_token choose the path themselves.
        if (reply.value().path() != m_requestPath)
            listenTo(reply.value().path());
    });
    return std::nullopt;
}

// Close is sent only while the request is still pending, so that the desktop can withdraw its
// dialog. stop() never reports an error.
std::optional<QString> PortalScreenGrabber::stop() {
    if (m_starting && !m_requestPath.isEmpty())
        m_bus.asyncCall(QDBusMessage::createMethodCall(
            DesktopPortal::service, m_requestPath, DesktopPortal::requestInterface, QStringLiteral("Close")));
    listenTo({});
    m_starting = false;
    m_screen = nullptr;
    return std::nullopt;
}

// At most one request path is subscribed at a time: the old one is dropped first, and an empty
// path only unsubscribes.
void PortalScreenGrabber::listenTo(const QString& path) {
    if (!m_requestPath.isEmpty())
        m_bus.disconnect(DesktopPortal::service, m_requestPath, DesktopPortal::requestInterface,
                         QStringLiteral("Response"), this, SLOT(handleResponse(uint, QVariantMap)));
    m_requestPath = path;
    if (!path.isEmpty())
        m_bus.connect(DesktopPortal::service, path, DesktopPortal::requestInterface,
                      QStringLiteral("Response"), this, SLOT(handleResponse(uint, QVariantMap)));
}

void PortalScreenGrabber::handleResponse(uint response, const QVariantMap& results) {
    if (!m_starting)
        return;
    // A request answers once, so the subscription ends with its first Response.
    listenTo({});
    // Response code 0 is success and 1 means the user cancelled; any other code counts as a
    // refusal.
    if (response == 1) {
        finishStart(QStringLiteral("The screenshot was cancelled"));
        return;
    }
    if (response != 0) {
        finishStart(QStringLiteral("The desktop refused the screenshot"));
        return;
    }
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile()) {
        finishStart(QStringLiteral("The screenshot portal answered with no file: %1").arg(uri.toString()));
        return;
    }
    const QString path = uri.toLocalFile();
    // The image is loaded before the file is removed, and the removal is attempted even when
    // loading fails.
    const QImage desktop(path);
    // The file is ours now; a desktop that keeps screenshots keeps them elsewhere.
    if (!QFile::remove(path))
        qCWarning(lcPortalCapture) << "cannot remove the portal's screenshot" << path;
    if (desktop.isNull()) {
        finishStart(QStringLiteral("The portal's screenshot cannot be read: %1").arg(path));
        return;
    }
    // m_screen became null if the screen was unplugged while the user answered.
    if (!m_screen) {
        finishStart(QStringLiteral("The screen is gone"));
        return;
    }
    const QImage frame = screenFromDesktop(desktop, m_screen->virtualGeometry(), m_screen->geometry());
    if (frame.isNull()) {
        finishStart(QStringLiteral("The portal's screenshot does not show the screen"));
        return;
    }
    // frameArrived() comes before started(), so a listener already holds the frame when it learns
    // that the start is over.
    m_starting = false;
    emit frameArrived(frame);
    emit started();
}

void PortalScreenGrabber::finishStart(const QString& error) {
    m_starting = false;
    emit startFailed(error);
}

// Example: a desktopGeometry of (0,0,3840,1080) holds two screens, and the image is 7680 px wide,
// so the scale is 2. The screen at (1920,0,1920,1080) then becomes the pixels (3840,0,3840,2160),
// with a device pixel ratio of 2.
QImage PortalScreenGrabber::screenFromDesktop(const QImage& desktop, const QRect& desktopGeometry,
                                              const QRect& screenGeometry) {
    // The screen must lie wholly inside the desktop, and an empty desktop would divide by zero
    // below.
    if (desktop.isNull() || desktopGeometry.isEmpty() || !desktopGeometry.contains(screenGeometry))
        return {};
    // The scale comes from the width alone and is used for both axes.
    const qreal scale = qreal(desktop.width()) / desktopGeometry.width();
    const QPoint offset = screenGeometry.topLeft() - desktopGeometry.topLeft();
    const QRect pixels(qRound(offset.x() * scale), qRound(offset.y() * scale),
                       qRound(screenGeometry.width() * scale), qRound(screenGeometry.height() * scale));
    QImage frame = desktop.copy(pixels).convertToFormat(QImage::Format_RGB32);
    frame.setDevicePixelRatio(scale);
    return frame;
}

} // namespace wexo
