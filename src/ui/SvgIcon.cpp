/*
 * Renders named SVG icons from the ":/icons" resources into pixmaps at the device's resolution,
 * optionally tinted, and draws them aligned to device pixels. paint reads the painter's device
 * pixel ratio and asks pixmap for an image of the target's size. pixmap first looks in the global
 * QPixmapCache under a key built from every input. Only on a miss does it render with
 * QSvgRenderer, naming the file through path, which registers the resources first.
 */
#include "SvgIcon.h"

#include "Theme.h"

#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace wexo::SvgIcon {

QString path(const QString& name) {
    Theme::registerResources();
    return QStringLiteral(":/icons/%1.svg").arg(name);
}

QPixmap pixmap(const QString& name, QSize size, qreal devicePixelRatio, std::optional<QColor> tint) {
    // Each input that changes the pixels is in the key. For example "wexo-icon:close:16x16@2:" has
    // an empty tint field, so it never matches a tinted request.
    const QString key = QStringLiteral("wexo-icon:%1:%2x%3@%4:%5")
                            .arg(name)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(devicePixelRatio)
                            .arg(tint ? tint->name(QColor::HexArgb) : QString());
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;

    QSvgRenderer renderer(path(name));
    // Nothing is cached on this path, so a later call for the same icon tries the resource again.
    if (!renderer.isValid() || size.isEmpty())
        return {};
    // The backing store is in device pixels: 16x16 at ratio 2 gives 32x32.
    QPixmap result(size * devicePixelRatio);
    result.fill(Qt::transparent);
    {
        // The painter lives in its own scope so that it has finished with the pixmap before the
        // ratio is set and the pixmap is cached.
        QPainter painter(&result);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(result.rect()));
        if (tint) {
            // SourceIn keeps the rendered alpha and replaces only the colour, so a black symbol
            // takes the tint in its own shape.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(result.rect(), *tint);
        }
    }
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, result);
    return result;
}

void paint(QPainter& painter, const QString& name, const QRectF& target, std::optional<QColor> tint) {
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap image = pixmap(name, target.size().toSize(), dpr, tint);
    if (image.isNull())
        return;
    // On whole device pixels: a pixmap drawn between them is resampled and blurs.
    const QSizeF drawn = image.deviceIndependentSize();
    // For example, at dpr 1.5 a position of 10.5 becomes 15.75 device pixels, rounds to 16, and
    // lands at 10.667.
    const auto snap = [dpr](qreal v) { return qRound(v * dpr) / dpr; };
    painter.drawPixmap(QPointF(snap(target.center().x() - drawn.width() / 2),
                               snap(target.center().y() - drawn.height() / 2)),
                       image);
}

} // namespace wexo::SvgIcon
