#pragma once

#include <QAbstractButton>

namespace wexo {

// An on/off switch: a pill-shaped track, green when on, with a white knob at the side of the
// state. Keyboard users reach it with Tab and flip it with Space; it then shows a focus ring.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr QSize trackSize{36, 20};
    static constexpr int knobInset = 2;

    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override { return trackSize; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace wexo
