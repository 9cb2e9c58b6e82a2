/*
 * Fills only what a repaint needs of a rounded panel, falling back to the full antialiased outline
 * when the exposed area reaches a corner.
 */
#include "RoundedPanel.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace wexo {

void fillRoundedPanel(QPainter& painter, const QRect& bounds, qreal radius, const QColor& colour,
                      const QRegion& exposed) {
    // The rectangle less its corner squares is covered whole by the outline.
    const int corner = int(std::ceil(radius));
    // These are two crossing bands that avoid the corner squares; for example, a radius of 12.5
    // gives 13 px corners.
    const QRegion straight =
        QRegion(bounds.adjusted(corner, 0, -corner, 0)) + QRegion(bounds.adjusted(0, corner, 0, -corner));
    // When the exposed area lies inside the bands, plain rectangles give the same pixels without
    // any antialiasing.
    if ((exposed - straight).isEmpty()) {
        for (const QRect& part : exposed)
            painter.fillRect(part, colour);
        return;
    }
    // save() and restore() keep the antialiasing hint from leaking to the caller's later drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(bounds), radius, radius);
    painter.fillPath(shape, colour);
    painter.restore();
}

} // namespace wexo
