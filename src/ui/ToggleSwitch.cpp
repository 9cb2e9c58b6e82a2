/*
 * Paints a checkable QAbstractButton as a pill-shaped track with a round white knob in Theme
 * colours, while the base class supplies the checked state, clicks and Space.
 */
#include "ToggleSwitch.h"

#include "Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace wexo {

namespace {

constexpr qreal offTrackOpacity = 0.2;
constexpr qreal disabledOpacity = 0.4;
constexpr qreal focusRingWidth = 2;

} // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent)
    : QAbstractButton(parent) {
    setCheckable(true);
    // Clicks flip it without taking the focus; Tab still reaches it.
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(trackSize);
    setCursor(Qt::PointingHandCursor);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity applies to everything painted afterwards, so the ring and the knob are dimmed
    // too.
    if (!isEnabled())
        painter.setOpacity(disabledOpacity);
    // The track is inset by half the ring width so that a 2 px ring stroked on its edge stays
    // inside the widget: a 36x20 widget gives a 35x19 track at (1,1).
    const QRectF track = QRectF(rect()).adjusted(focusRingWidth / 2, focusRingWidth / 2, -focusRingWidth / 2,
                                                 -focusRingWidth / 2);
    const qreal radius = track.height() / 2;
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, radius, radius);
    painter.fillPath(trackPath, isChecked() ? Theme::green() : Theme::white(offTrackOpacity));
    // Only after the keyboard moved the focus, as the platform style does.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        painter.setPen(QPen(Theme::blue(), focusRingWidth));
        painter.drawPath(trackPath);
    }
    // The knob is 19 - 4 = 15 px across. Off, it sits at x = 1 + 2 = 3; on, it sits at 36 - 2 - 15
    // = 19.
    const qreal knob = track.height() - 2 * knobInset;
    const qreal x = isChecked() ? track.right() - knobInset - knob : track.left() + knobInset;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::white());
    painter.drawEllipse(QRectF(x, track.top() + knobInset, knob, knob));
}

} // namespace wexo
