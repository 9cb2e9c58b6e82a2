#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <optional>

class QPainter;

// The application's images and symbols, SVG files in the ":/icons" resources. Symbols are drawn in
// black and take the colour they are painted with (a tint); images keep their own colours. Every
// image is rendered from its vector form at the target's device pixel ratio, so it is crisp at 1x
// and 2x alike.
namespace wexo::SvgIcon {

// ":/icons/<name>.svg".
QString path(const QString& name);

// The image at size (device-independent pixels) for a device pixel ratio, tinted when a tint is
// given. A null pixmap when there is no such image.
QPixmap pixmap(const QString& name, QSize size, qreal devicePixelRatio, std::optional<QColor> tint = {});

// Draws the image centred in target at the painter's device pixel ratio.
void paint(QPainter& painter, const QString& name, const QRectF& target, std::optional<QColor> tint = {});

} // namespace wexo::SvgIcon
