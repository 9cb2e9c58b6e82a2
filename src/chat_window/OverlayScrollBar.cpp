#include "OverlayScrollBar.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>

namespace wexo {

namespace {

// A rounded white thumb on no track, without arrow buttons.
const char* const look = R"(
QScrollBar:vertical { background: transparent; border: none; margin: 2px 0; }
QScrollBar::handle:vertical { background: rgba(255, 255, 255, 80); border-radius: 2px; min-height: 24px;
                              margin: 0 1px; }
QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { background: rgba(255, 255, 255, 140); }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; background: none; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
)";

} // namespace

OverlayScrollBar::OverlayScrollBar(QScrollBar* source, QWidget* parent)
    : QScrollBar(Qt::Vertical, parent)
    , m_source(source)
    , m_effect(new QGraphicsOpacityEffect(this))
    , m_fade(new QPropertyAnimation(m_effect, "opacity", this)) {
    setStyleSheet(QString::fromLatin1(look));
    m_effect->setOpacity(0);
    setGraphicsEffect(m_effect);
    m_rest.setSingleShot(true);
    m_rest.setInterval(restMs);

    connect(source, &QScrollBar::rangeChanged, this, &OverlayScrollBar::followRange);
    connect(source, &QScrollBar::valueChanged, this, [this](int value) {
        setValue(value);
        reveal();
    });
    connect(this, &QScrollBar::valueChanged, source, &QScrollBar::setValue);
    connect(&m_rest, &QTimer::timeout, this, [this] {
        // Kept while the pointer rests on it or drags its thumb.
        if (!underMouse() && !isSliderDown())
            fadeTo(0, fadeOutMs);
    });
    followRange();
}

qreal OverlayScrollBar::opacity() const {
    return m_effect->opacity();
}

void OverlayScrollBar::followRange() {
    setRange(m_source->minimum(), m_source->maximum());
    setPageStep(m_source->pageStep());
    setSingleStep(m_source->singleStep());
    setValue(m_source->value());
    setVisible(m_source->maximum() > m_source->minimum());
}

void OverlayScrollBar::reveal() {
    if (!isVisible())
        return;
    const bool fadingIn =
        m_fade->state() == QAbstractAnimation::Running && m_fade->endValue().toReal() == 1.0;
    if (!fadingIn)
        fadeTo(1, fadeInMs);
    m_rest.start();
}

void OverlayScrollBar::fadeTo(qreal opacity, int durationMs) {
    m_fade->stop();
    if (qFuzzyCompare(m_effect->opacity(), opacity))
        return;
    m_fade->setDuration(durationMs);
    m_fade->setStartValue(m_effect->opacity());
    m_fade->setEndValue(opacity);
    m_fade->start();
}

void OverlayScrollBar::sliderChange(SliderChange change) {
    // Faded out, the bar draws nothing: a list growing under a streamed reply changes its range
    // many times a second, and each repaint through the opacity effect repaints the list below
    // it. Fading in repaints it whole.
    if (m_effect->opacity() == 0 && m_fade->state() != QAbstractAnimation::Running)
        return;
    QScrollBar::sliderChange(change);
}

void OverlayScrollBar::enterEvent(QEnterEvent* event) {
    QScrollBar::enterEvent(event);
    reveal();
}

void OverlayScrollBar::leaveEvent(QEvent* event) {
    QScrollBar::leaveEvent(event);
    m_rest.start();
}

void OverlayScrollBar::mouseReleaseEvent(QMouseEvent* event) {
    QScrollBar::mouseReleaseEvent(event);
    m_rest.start();
}

} // namespace wexo
