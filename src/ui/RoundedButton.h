#pragma once

#include <QAbstractButton>

#include <functional>
#include <optional>

namespace wexo {

// The pill-shaped text button of the onboarding and preferences windows: an optional symbol and
// the title in medium weight on a thin translucent fill, corner radius 25 (a capsule at its usual
// height). Full width stretches the label across the available width without side padding.
class RoundedButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int verticalPadding = 8;
    static constexpr int horizontalPadding = 24;
    static constexpr int cornerRadius = 25;
    static constexpr int titleSize = 13;
    static constexpr int symbolSpacing = 6;
    static constexpr qreal focusRingWidth = 2;

    RoundedButton(const QString& title, std::optional<QString> systemImage, bool fullWidth,
                  std::function<void()> action, QWidget* parent = nullptr);

    const std::optional<QString>& systemImage() const { return m_systemImage; }
    bool fullWidth() const { return m_fullWidth; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont titleFont() const;
    // Width of the symbol and the title side by side.
    int labelWidth() const;

    std::optional<QString> m_systemImage;
    bool m_fullWidth;
    std::function<void()> m_action;
};

} // namespace wexo
