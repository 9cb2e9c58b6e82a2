#include "X11ScreenGrabber.h"

#include <QPixmap>

namespace wexo {

X11ScreenGrabber::X11ScreenGrabber() {
    m_delivery.setSingleShot(true);
    connect(&m_delivery, &QTimer::timeout, this, [this] {
        if (!m_screen)
            return;
        const QImage frame = grab(m_screen);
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

QImage X11ScreenGrabber::grab(QScreen* screen) {
    // Window 0 is the root window, which spans all screens: the screen's place in it is its
    // geometry's origin.
    const QRect geometry = screen->geometry();
    const QPixmap pixmap =
        screen->grabWindow(0, geometry.x(), geometry.y(), geometry.width(), geometry.height());
    if (pixmap.isNull())
        return {};
    QImage image = pixmap.toImage();
    if (image.size() != geometry.size())
        image = image.scaled(geometry.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(1);
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace wexo
