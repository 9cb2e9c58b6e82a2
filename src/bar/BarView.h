#pragma once

#include <QWidget>

namespace wexo {

class BarButtonsView;
class ShortcutManager;
class VisualEffectBlur;
class WindowHints;

// The root view of the bar's window: the buttons over a translucent capsule. As a window it is
// shown on every desktop and moves with its background.
class BarView : public QWidget {
    Q_OBJECT
public:
    // The bar's height, and with it its buttons' row's.
    static constexpr int barHeight = 38;

    BarView(ShortcutManager& manager, int windowWidth, WindowHints& windowHints, QWidget* parent = nullptr);

    int windowWidth() const { return m_windowWidth; }
    BarButtonsView* buttonsView() const { return m_buttons; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    int m_windowWidth;
    WindowHints& m_windowHints;
    VisualEffectBlur* m_blur;
    BarButtonsView* m_buttons;
};

} // namespace wexo
