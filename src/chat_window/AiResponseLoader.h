#pragma once

#include <QWidget>

class QSequentialAnimationGroup;

namespace wexo {

// The pending-reply dot: pulses between 70 % and 100 % of its size, 1.2 s each way, starting
// again from 70 % each time it is shown. It repaints only when its drawn diameter has moved by a
// visible step, not on every animation tick.
class AiResponseLoader : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal scale READ scale WRITE setScale)
public:
    static constexpr int diameter = 12;
    static constexpr qreal smallScale = 0.7;
    static constexpr int halfPeriodMs = 1200;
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
    qreal m_scale = smallScale;
    qreal m_paintedScale = smallScale;
    QSequentialAnimationGroup* m_pulse;
};

} // namespace wexo
