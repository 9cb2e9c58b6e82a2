#pragma once

// Shared by the window tests of the preferences and the bar: the application's dark look,
// pictures of windows for review, and the window manager hints a window carries.

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace wexo::test {

// Fusion with a dark palette, as the application starts.
inline void applyDarkAppearance() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(30, 31, 34));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, QColor(20, 21, 23));
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, QColor(30, 31, 34));
    palette.setColor(QPalette::ButtonText, Qt::white);
    QApplication::setPalette(palette);
}

// Saves a picture of the widget over a desktop-like backdrop to build/screenshots/<name>.png.
inline bool saveScreenshot(QWidget* widget, const QString& name) {
    const QDir dir(QStringLiteral(WEXO_SCREENSHOT_DIR));
    if (!dir.mkpath(QStringLiteral(".")))
        return false;
    constexpr int margin = 24;
    const QPixmap window = widget->grab();
    QImage image(widget->size() + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient backdrop(0, 0, image.width(), image.height());
    backdrop.setColorAt(0, QColor(92, 122, 160));
    backdrop.setColorAt(1, QColor(168, 140, 112));
    painter.fillRect(image.rect(), backdrop);
    painter.drawPixmap(margin, margin, window);
    painter.end();
    return image.save(dir.filePath(name + QStringLiteral(".png")));
}

// A CARDINAL property of the window's X11 window (for example _NET_WM_DESKTOP).
inline std::optional<quint32> cardinalProperty(QWidget* window, const char* name) {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return std::nullopt;
    xcb_connection_t* c = x11->connection();
    const auto free = [](void* p) { std::free(p); };
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(free)> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(qstrlen(name)), name), nullptr), free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return std::nullopt;
    const std::unique_ptr<xcb_get_property_reply_t, decltype(free)> reply(
        xcb_get_property_reply(
            c, xcb_get_property(c, 0, xcb_window_t(window->winId()), atom->atom, XCB_ATOM_CARDINAL, 0, 1),
            nullptr),
        free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4)
        return std::nullopt;
    return *static_cast<const quint32*>(xcb_get_property_value(reply.get()));
}

} // namespace wexo::test
