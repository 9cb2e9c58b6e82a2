#include "X11ScreenGrabber.h"

#include "LargeImage.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScopeGuard>
#include <QScreen>
#include <QtConcurrent/QtConcurrentRun>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>

namespace wexo {

namespace {

// The screen is read in strips of about this many bytes into the frame: one strip's buffer is
// reused for all, so only the frame (its pages filled at once) is fresh memory.
constexpr qsizetype stripBytes = qsizetype(4) << 20;

int rowsPerStrip(const QRect& rect) {
    return int(qBound(qsizetype(1), stripBytes / (qsizetype(rect.width()) * 4), qsizetype(rect.height())));
}

// Copies 32-bit pixels in the X server's 24-bit true colour layout (0x00RRGGBB, host byte order)
// into a Format_RGB32 image, whose unused byte must be 0xff.
void copyOpaque(const void* data, quint32* to, qsizetype count) {
    const auto* from = static_cast<const quint32*>(data);
    for (qsizetype n = 0; n < count; ++n)
        to[n] = from[n] | 0xff000000u;
}

// The root window's pixels have the layout copyOpaque() reads.
bool hasRgb32Pixels(xcb_connection_t* connection, const xcb_screen_t* screen) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const bool hostLittleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    if ((setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != hostLittleEndian)
        return false;
    if (screen->root_depth != 24 && screen->root_depth != 32)
        return false;
    bool thirtyTwoBits = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
        if (formats.data->depth == screen->root_depth)
            thirtyTwoBits = formats.data->bits_per_pixel == 32;
    }
    if (!thirtyTwoBits)
        return false;
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen->root_visual)
                return visuals.data->red_mask == 0xff0000 && visuals.data->green_mask == 0xff00 &&
                       visuals.data->blue_mask == 0xff;
        }
    }
    return false;
}

// The rectangle through a shared memory segment the server writes each strip into. Null when the
// server cannot share memory with this process (another host, another namespace).
QImage grabShared(xcb_connection_t* connection, xcb_window_t root, const QRect& rect) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
    if (!extension || !extension->present)
        return {};
    const int rows = rowsPerStrip(rect);
    const int id = shmget(IPC_PRIVATE, size_t(rect.width()) * size_t(rows) * 4, IPC_CREAT | 0600);
    if (id < 0)
        return {};
    void* memory = shmat(id, nullptr, 0);
    // Removed now, freed once both sides have detached: nothing is left behind if this thread dies.
    shmctl(id, IPC_RMID, nullptr);
    if (memory == reinterpret_cast<void*>(-1))
        return {};
    const auto detach = qScopeGuard([memory] { shmdt(memory); });
    const xcb_shm_seg_t segment = xcb_generate_id(connection);
    if (xcb_generic_error_t* error =
            xcb_request_check(connection, xcb_shm_attach_checked(connection, segment, id, false))) {
        std::free(error);
        return {};
    }
    const auto release = qScopeGuard([connection, segment] { xcb_shm_detach(connection, segment); });
    QImage image = allocateLargeImage(rect.size(), QImage::Format_RGB32);
    if (image.isNull())
        return {};
    auto* pixels = reinterpret_cast<quint32*>(image.bits());
    for (int top = 0; top < rect.height(); top += rows) {
        const int height = qMin(rows, rect.height() - top);
        xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(
            connection,
            xcb_shm_get_image(connection, root, rect.x(), rect.y() + top, rect.width(), height, ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
            nullptr);
        if (!reply)
            return {};
        std::free(reply);
        copyOpaque(memory, pixels + qsizetype(top) * rect.width(), qsizetype(height) * rect.width());
    }
    return image;
}

QImage grabThroughSocket(xcb_connection_t* connection, xcb_window_t root, const QRect& rect) {
    QImage image = allocateLargeImage(rect.size(), QImage::Format_RGB32);
    if (image.isNull())
        return {};
    auto* pixels = reinterpret_cast<quint32*>(image.bits());
    const int rows = rowsPerStrip(rect);
    for (int top = 0; top < rect.height(); top += rows) {
        const int height = qMin(rows, rect.height() - top);
        xcb_get_image_reply_t* reply =
            xcb_get_image_reply(connection,
                                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, rect.x(),
                                              rect.y() + top, rect.width(), height, ~0u),
                                nullptr);
        if (!reply)
            return {};
        const auto release = qScopeGuard([reply] { std::free(reply); });
        const qsizetype count = qsizetype(height) * rect.width();
        if (xcb_get_image_data_length(reply) < count * 4)
            return {};
        copyOpaque(xcb_get_image_data(reply), pixels + qsizetype(top) * rect.width(), count);
    }
    return image;
}

} // namespace

X11ScreenGrabber::X11ScreenGrabber() {
    connect(&m_grab, &QFutureWatcherBase::finished, this, &X11ScreenGrabber::deliver);
}

std::optional<QString> X11ScreenGrabber::start(QScreen* screen) {
    if (!screen)
        return QStringLiteral("No screen to grab");
    m_screen = screen;
    m_delivered = false;
    // Elsewhere than on Qt's own X server connection (the offscreen platform) the frame comes
    // from Qt, on the next turn of the event loop.
    m_grab.setFuture(onX11() ? QtConcurrent::run(&X11ScreenGrabber::grab, targetOf(screen))
                             : QtFuture::makeReadyFuture(QImage()));
    return std::nullopt;
}

std::optional<QString> X11ScreenGrabber::stop() {
    // A read still running is waited for, and its frame arrives before this returns: on a loaded
    // machine a large screen can take longer than a capture waits, and the frame must not be lost
    // for that. Nothing arrives afterwards.
    if (!m_delivered && m_screen) {
        m_grab.waitForFinished();
        deliver();
    }
    m_grab.disconnect(this);
    m_screen = nullptr;
    return std::nullopt;
}

void X11ScreenGrabber::deliver() {
    if (m_delivered)
        return;
    m_delivered = true;
    QImage frame = m_grab.result();
    // A server whose pixels the worker cannot read (another pixel layout, another display than
    // the environment names) still has Qt's own connection.
    if (frame.isNull() && m_screen)
        frame = grabThroughQt(m_screen);
    if (!frame.isNull())
        emit frameArrived(frame);
}

bool X11ScreenGrabber::onX11() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    // The worker's connection is not ordered with Qt's: what Qt asked for so far (hiding a
    // window, say) must have reached the server before the screen is read.
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return false;
    std::free(xcb_get_input_focus_reply(x11->connection(), xcb_get_input_focus(x11->connection()), nullptr));
    return true;
}

QImage X11ScreenGrabber::grabDevicePixels(QScreen* screen) {
    const QImage frame = onX11() ? grab(targetOf(screen)) : QImage();
    return frame.isNull() ? grabThroughQt(screen) : frame;
}

QImage X11ScreenGrabber::grabThroughQt(QScreen* screen) {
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

X11ScreenGrabber::Target X11ScreenGrabber::targetOf(QScreen* screen) {
    // Qt keeps a screen's top-left corner at its device position and scales only its size.
    const QRect geometry = screen->geometry();
    const qreal ratio = screen->devicePixelRatio();
    Target target;
    target.display = qgetenv("DISPLAY");
    target.devicePixels = QRect(geometry.topLeft(), (QSizeF(geometry.size()) * ratio).toSize());
    target.ratio = ratio;
    return target;
}

QImage X11ScreenGrabber::grab(const Target& target) {
    if (target.devicePixels.isEmpty())
        return {};
    int screenNumber = 0;
    xcb_connection_t* connection =
        xcb_connect(target.display.isEmpty() ? nullptr : target.display.constData(), &screenNumber);
    const auto disconnect = qScopeGuard([connection] { xcb_disconnect(connection); });
    if (xcb_connection_has_error(connection))
        return {};
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int n = 0; n < screenNumber && screens.rem; ++n)
        xcb_screen_next(&screens);
    if (!screens.rem || !hasRgb32Pixels(connection, screens.data))
        return {};
    const QRect rect = target.devicePixels.intersected(
        QRect(0, 0, screens.data->width_in_pixels, screens.data->height_in_pixels));
    if (rect != target.devicePixels)
        return {};
    QImage image = grabShared(connection, screens.data->root, rect);
    if (image.isNull())
        image = grabThroughSocket(connection, screens.data->root, rect);
    image.setDevicePixelRatio(target.ratio);
    return image;
}

} // namespace wexo
