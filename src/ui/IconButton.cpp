/*
 * Paints an icon button from its stored look: an optional centred disc, the image centred at its
 * own size and optionally clipped to a circle, and a keyboard focus ring. Each setter stores its
 * value and schedules a repaint; setDisc also resets the fixed size, because the size hint depends
 * on the diameter.
 */
#include "IconButton.h"

#include "SvgIcon.h"
#include "Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace wexo {

IconButton::IconButton(const QString& imageName, QSize imageSize, QWidget* parent)
    : QAbstractButton(parent)
    , m_imageName(imageName)
    , m_imageSize(imageSize) {
    // Tab reaches it; a click does not take the focus from where the user types.
    setFocusPolicy(Qt::TabFocus);
    // The size is fixed to the hint, so layouts never stretch or shrink the button.
    setFixedSize(sizeHint());
}

void IconButton::setImageName(const QString& imageName) {
    m_imageName = imageName;
    update();
}

void IconButton::setTint(std::optional<QColor> tint) {
    m_tint = tint;
    update();
}

void IconButton::setDisc(const QColor& colour, int diameter) {
    m_discColour = colour;
    m_discDiameter = diameter;
    setFixedSize(sizeHint());
    update();
}

void IconButton::setClipToCircle(bool clip) {
    m_clipToCircle = clip;
    update();
}

QSize IconButton::sizeHint() const {
    // For example, a 16x16 image on a 28 px disc gives 28x28, while a 10 px disc leaves 16x16.
    return m_imageSize.expandedTo(QSize(m_discDiameter, m_discDiameter));
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity is set before anything is drawn, so the disc and the image dim together.
    if (!isEnabled())
        painter.setOpacity(disabledOpacity);
    else if (isDown())
        painter.setOpacity(pressedOpacity);

    const QRectF bounds = rect();
    if (m_discColour) {
        const QRectF disc(bounds.center() - QPointF(m_discDiameter / 2.0, m_discDiameter / 2.0),
                          QSizeF(m_discDiameter, m_discDiameter));
        painter.setPen(Qt::NoPen);
        painter.setBrush(*m_discColour);
        painter.drawEllipse(disc);
    }
    const QRectF image(bounds.center() - QPointF(m_imageSize.width() / 2.0, m_imageSize.height() / 2.0),
                       QSizeF(m_imageSize));
    if (m_clipToCircle) {
        QPainterPath circle;
        circle.addEllipse(image);
        painter.setClipPath(circle);
    }
    SvgIcon::paint(painter, m_imageName, image, m_tint);
    // Only after the keyboard moved the focus, as the platform style does.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        // Clipping and opacity are reset so the ring is drawn at full strength and is not cut by
        // the image's circle clip.
        painter.setClipping(false);
        painter.setOpacity(1);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::blue(), focusRingWidth));
        // An inset of half the pen width (0.75) keeps the whole stroke inside the widget's
        // rectangle.
        const qreal inset = focusRingWidth / 2;
        painter.drawEllipse(bounds.adjusted(inset, inset, -inset, -inset));
    }
}

} // namespace wexo
