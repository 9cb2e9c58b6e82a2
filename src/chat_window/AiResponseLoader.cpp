/*
 * Draws a pulsing dot. A coarse timer, started on show and stopped on hide, drives advance, which
 * maps elapsed time through the eased curve to a scale. setScale repaints only once the change
 * reaches a visible step, and paintEvent records the scale it drew.
 */
#include "AiResponseLoader.h"

#include "ui/Theme.h"

#include <QPainter>
#include <QTimer>

#include <cmath>

namespace wexo {

AiResponseLoader::AiResponseLoader(QWidget* parent)
    : QWidget(parent)
    , m_pulse(new QTimer(this))
    , m_easing(QEasingCurve::BezierSpline) {
    setFixedSize(diameter, diameter);
    // Ease-in-out: cubic Bézier (0.42, 0) (0.58, 1).
    m_easing.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    m_pulse->setInterval(tickMs);
    connect(m_pulse, &QTimer::timeout, this, &AiResponseLoader::advance);
}

void AiResponseLoader::setScale(qreal scale) {
    m_scale = scale;
    // Example: at diameter 12 and device ratio 2, a repaint happens once the scale has moved at
    // least 0.25/24, about 0.0104, from the scale last painted.
    if (std::abs(m_scale - m_paintedScale) * diameter * devicePixelRatioF() >= repaintStep)
        update();
}

bool AiResponseLoader::isPulsing() const {
    return m_pulse->isActive();
}

void AiResponseLoader::advance() {
    // The phase comes from the clock rather than a count of ticks, so late ticks do not slow the
    // pulse. For example, 3000 ms gives phase 600 and progress 0.5 while growing, and 1800 ms
    // gives progress 0.5 while shrinking.
    const qint64 phase = m_clock.elapsed() % (2 * halfPeriodMs);
    // Growing in the first half of the period, shrinking in the second.
    const qreal progress =
        phase < halfPeriodMs ? qreal(phase) / halfPeriodMs : qreal(2 * halfPeriodMs - phase) / halfPeriodMs;
    setScale(smallScale + (1.0 - smallScale) * m_easing.valueForProgress(progress));
}

void AiResponseLoader::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The scale is reset before the clock restarts, so every show begins at the small size.
    setScale(smallScale);
    m_clock.start();
    m_pulse->start();
}

void AiResponseLoader::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_pulse->stop();
}

void AiResponseLoader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::secondaryLabel());
    // Recorded here, so that setScale measures against what is actually on screen.
    m_paintedScale = m_scale;
    const qreal size = diameter * m_scale;
    painter.drawEllipse(QRectF(rect()).center(), size / 2, size / 2);
}

} // namespace wexo
