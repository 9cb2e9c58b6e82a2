#pragma once

#include <QScrollBar>
#include <QTimer>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace wexo {

// A thin vertical scroll bar laid over the edge of a scroll area, taking no room from its
// content. It mirrors the area's own vertical bar (kept hidden), appears while the content
// scrolls or while the pointer rests on it, and fades out after a moment of rest. With nothing
// to scroll it is not shown at all.
class OverlayScrollBar : public QScrollBar {
    Q_OBJECT
public:
    static constexpr int restMs = 800;
    static constexpr int fadeInMs = 100;
    static constexpr int fadeOutMs = 300;

    explicit OverlayScrollBar(QScrollBar* source, QWidget* parent);

    // 0 when faded out, 1 when shown.
    qreal opacity() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void sliderChange(SliderChange change) override;

private:
    void followRange();
    void reveal();
    void fadeTo(qreal opacity, int durationMs);

    QScrollBar* m_source;
    QGraphicsOpacityEffect* m_effect;
    QPropertyAnimation* m_fade;
    QTimer m_rest;
};

} // namespace wexo
