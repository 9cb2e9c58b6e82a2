#pragma once

#include <QEasingCurve>
#include <QElapsedTimer>
#include <QWidget>

class QTimer;

namespace wexo {

// The pending-reply dot: pulses between 70 % and 100 % of its size, 1.2 s each way, easing in and
// out, starting again from 70 % each time it is shown. The pulse advances on a coarse tick and the
// dot repaints only when its drawn diameter has moved by a visible step: a dot of a few pixels
// needs neither a display-rate timer nor a repaint per tick.
class AiResponseLoader : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal scale READ scale WRITE setScale)
public:
    static constexpr int diameter = 12;
    static constexpr qreal smallScale = 0.7;
    static constexpr int halfPeriodMs = 1200;
    // At the steepest point of the curve the diameter moves about a fifth of a pixel per tick.
    static constexpr int tickMs = 40;
    // In device pixels of diameter: smaller changes do not show on the antialiased edge.
    static constexpr qreal repaintStep = 0.25;

    explicit AiResponseLoader(QWidget* parent = nullptr);

    qreal scale() const { return m_scale; }
    void setScale(qreal scale);
    bool isPulsing() const;

    QSize sizeHint() const override { return {diameter, diameter}; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void advance();

    qreal m_scale = smallScale;
    qreal m_paintedScale = smallScale;
    QTimer* m_pulse;
    QElapsedTimer m_clock;
    QEasingCurve m_easing;
};

} // namespace wexo
