#pragma once

#include <QColor>
#include <QRect>
#include <QRegion>

class QPainter;

namespace wexo {

// Fills the part of a rounded rectangle that a repaint exposes. Where the exposed area keeps clear
// of the corners it fills plain rectangles: a small repaint inside a tall panel then costs its own
// size, not a scan of the whole antialiased outline. The pixels are those of filling the outline.
void fillRoundedPanel(QPainter& painter, const QRect& bounds, qreal radius, const QColor& colour,
                      const QRegion& exposed);

} // namespace wexo
