#include "X11ScreenGrabber.h"

#include <QPixmap>

namespace wexo {

X11ScreenGrabber::X11ScreenGrabber() {
    m_delivery.setSingleShot(true);
    connect(&m_delivery, &QTimer::timeout, this, [this] {
        if (!m_screen)
            return;
        const QImage frame = grabDevicePixels(m_screen);
        if (!frame.isNull())
            emit frameArrived(frame);
    });
}

std::optional<QString> X11ScreenGrabber::start(QScreen* screen) {
    if (!screen)
        return QStringLiteral("No screen to grab");
    m_screen = screen;
    m_delivery.start(0);
    return std::nullopt;
}

std::optional<QString> X11ScreenGrabber::stop() {
    m_delivery.stop();
    m_screen = nullptr;
    return std::nullopt;
}

QImage X11ScreenGrabber::grabDevicePixels(QScreen* screen) {
    // Qt's xcb screens take the rectangle of a root-window grab relative to the screen's own
    // origin (and scale it to device pixels), whatever monitor the screen is.
    const QSize size = screen->geometry().size();
    const QPixmap pixmap = screen->grabWindow(0, 0, 0, size.width(), size.height());
    if (pixmap.isNull())
        return {};
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_RGB32);
    image.setDevicePixelRatio(qreal(image.width()) / size.width());
    return image;
}

} // namespace wexo
