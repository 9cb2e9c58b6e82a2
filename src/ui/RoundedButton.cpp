/*
 * Paints a pill-shaped button whose size follows its label: labelWidth() feeds both sizeHint() and
 * the centring in paintEvent(). The fill, focus ring, symbol and title are drawn in that order
 * under one opacity for the pressed or disabled state. A click runs the stored action.
 */
#include "RoundedButton.h"

#include "SvgIcon.h"
#include "Theme.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace wexo {

namespace {

// The thin material: a faint white veil.
constexpr qreal fillOpacity = 0.1;
// These dim levels are the button's own and differ from IconButton's disabled value.
constexpr qreal pressedOpacity = 0.6;
constexpr qreal disabledOpacity = 0.4;

} // namespace

RoundedButton::RoundedButton(const QString& title, std::optional<QString> systemImage, bool fullWidth,
                             std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
    , m_systemImage(std::move(systemImage))
    , m_fullWidth(fullWidth)
    , m_action(std::move(action)) {
    setText(title);
    setFont(titleFont());
    // A full-width button grows with the row; otherwise it stays at its hint.
    setSizePolicy(fullWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Tab reaches it; a click does not move the focus.
    setFocusPolicy(Qt::TabFocus);
    // An empty std::function is skipped, so a button without an action still clicks without
    // effect.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

QFont RoundedButton::titleFont() const {
    QFont font = QApplication::font();
    font.setPixelSize(titleSize);
    font.setWeight(QFont::Medium);
    return font;
}

int RoundedButton::labelWidth() const {
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text());
    // The symbol is drawn as a titleSize square followed by symbolSpacing, so it adds 13 + 6 = 19
    // px.
    if (m_systemImage)
        width += titleSize + symbolSpacing;
    return width;
}

QSize RoundedButton::sizeHint() const {
    const QFontMetrics metrics(font());
    const int sidePadding = m_fullWidth ? 0 : horizontalPadding;
    // For example, a 60 px title with a symbol gives a label of 79 px; without full width the
    // button is 79 + 48 = 127 px wide, and 16 px taller than the font.
    return {labelWidth() + 2 * sidePadding, metrics.height() + 2 * verticalPadding};
}

void RoundedButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(disabledOpacity);
    else if (isDown())
        painter.setOpacity(pressedOpacity);

    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius); // clamped to a capsule
    painter.fillPath(shape, Theme::white(fillOpacity));
    // Only after the keyboard moved the focus, as the platform style does.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        QPainterPath ring;
        const qreal inset = focusRingWidth / 2;
        ring.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), cornerRadius,
                            cornerRadius);
        painter.strokePath(ring, QPen(Theme::blue(), focusRingWidth));
    }

    // The label is centred; full width only means the button itself spans the row.
    const int width = labelWidth();
    // For example, in a 200 px wide button a 79 px label starts at x = 60.5.
    qreal x = (this->width() - width) / 2.0;
    if (m_systemImage) {
        const QRectF symbol(x, (height() - titleSize) / 2.0, titleSize, titleSize);
        SvgIcon::paint(painter, *m_systemImage, symbol, Theme::white());
        x += titleSize + symbolSpacing;
    }
    painter.setPen(Theme::white());
    painter.setFont(font());
    // The text box starts after the symbol and ends where the centred label ends, so its width is
    // the title's own advance.
    painter.drawText(QRectF(x, 0, width - (x - (this->width() - width) / 2.0), height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace wexo
