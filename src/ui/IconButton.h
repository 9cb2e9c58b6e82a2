#pragma once

#include <QAbstractButton>
#include <QColor>

#include <optional>

namespace wexo {

// A plain button (no bezel) showing one image or symbol of the resources, optionally tinted, on a
// filled disc, or clipped to a circle. It dims while pressed and when disabled, and shows a ring
// while it has the keyboard focus.
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr qreal pressedOpacity = 0.6;
    static constexpr qreal disabledOpacity = 0.35;
    static constexpr qreal focusRingWidth = 1.5;

    IconButton(const QString& imageName, QSize imageSize, QWidget* parent = nullptr);

    const QString& imageName() const { return m_imageName; }
    void setImageName(const QString& imageName);
    void setTint(std::optional<QColor> tint);
    // A disc of this colour and diameter behind the image; the button takes the disc's size.
    void setDisc(const QColor& colour, int diameter);
    void setClipToCircle(bool clip);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_imageName;
    QSize m_imageSize;
    std::optional<QColor> m_tint;
    std::optional<QColor> m_discColour;
    int m_discDiameter = 0;
    bool m_clipToCircle = false;
};

} // namespace wexo
