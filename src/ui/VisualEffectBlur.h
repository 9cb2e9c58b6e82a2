#pragma once

#include <QWidget>

namespace wexo {

class WindowHints;

// The translucent dark background of the bar and the chat window. It paints the material's tint;
// with blending behind the window, a compositor that offers it also blurs what lies behind. Where
// nothing blurs, the tint is dense enough that text behind the window cannot be read through it.
// Changing a field takes effect at once.
class VisualEffectBlur : public QWidget {
    Q_OBJECT
public:
    enum class Material { HudWindow };
    enum class BlendingMode { BehindWindow, WithinWindow };
    // Inactive drops the blur and shows the material's flat, more opaque form.
    enum class State { FollowsWindowActiveState, Active, Inactive };

    VisualEffectBlur(Material material, BlendingMode blendingMode, State state, QWidget* parent = nullptr);

    Material material() const { return m_material; }
    BlendingMode blendingMode() const { return m_blendingMode; }
    State state() const { return m_state; }
    void setMaterial(Material material);
    void setBlendingMode(BlendingMode blendingMode);
    void setState(State state);

    // Where the window manager is asked to blur behind the window and says whether the desktop
    // blurs; with none nothing blurs.
    void setWindowHints(WindowHints* hints);

    // Callers that clip the panel to a rounded shape give its radius.
    void setCornerRadius(qreal radius);

    // Whether the material shows its active (blurred) form now.
    bool isEffectActive() const;
    // Whether what lies behind is blurred now: the active material blends behind the window and
    // the desktop blurs.
    bool isBlurring() const;
    QColor tint() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void apply();

    Material m_material;
    BlendingMode m_blendingMode;
    State m_state;
    qreal m_cornerRadius = 0;
    WindowHints* m_windowHints = nullptr;
};

} // namespace wexo
