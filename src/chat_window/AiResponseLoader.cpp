#include "AiResponseLoader.h"

#include "ui/Theme.h"

#include <QPainter>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>

#include <cmath>

namespace wexo {

AiResponseLoader::AiResponseLoader(QWidget* parent)
    : QWidget(parent)
    , m_pulse(new QSequentialAnimationGroup(this)) {
    setFixedSize(diameter, diameter);
    // Ease-in-out: cubic Bézier (0.42, 0) (0.58, 1).
    QEasingCurve easeInOut(QEasingCurve::BezierSpline);
    easeInOut.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    for (const auto& [from, to] : {std::pair{smallScale, 1.0}, std::pair{1.0, smallScale}}) {
        auto* half = new QPropertyAnimation(this, "scale", m_pulse);
        half->setStartValue(from);
        half->setEndValue(to);
        half->setDuration(halfPeriodMs);
        half->setEasingCurve(easeInOut);
        m_pulse->addAnimation(half);
    }
    m_pulse->setLoopCount(-1);
}

void AiResponseLoader::setScale(qreal scale) {
    m_scale = scale;
    if (std::abs(m_scale - m_paintedScale) * diameter * devicePixelRatioF() >= repaintStep)
        update();
}

bool AiResponseLoader::isPulsing() const {
    return m_pulse->state() == QAbstractAnimation::Running;
}

void AiResponseLoader::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_pulse->stop();
    setScale(smallScale);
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
    m_paintedScale = m_scale;
    const qreal size = diameter * m_scale;
    painter.drawEllipse(QRectF(rect()).center(), size / 2, size / 2);
}

} // namespace wexo
