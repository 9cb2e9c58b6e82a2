#include "shortcuts/ShortcutPillView.h"

#include "shortcuts/ShortcutManager.h"
#include "shortcuts/ShortcutRow.h"
#include "ui/Theme.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace wexo {

namespace {

constexpr qreal cornerRadius = 6;
constexpr qreal borderInset = 0.3;
constexpr qreal borderWidth = 0.5;
constexpr qreal letterSpacing = 0.3;
constexpr int textTopPadding = 2;
const QColor fillColor(67, 68, 69, 128);
const QColor borderColor(137, 137, 137);

QFont capFont() {
    QFont font = Theme::font(Theme::textSize);
    // The globe of the function key comes from the colour emoji face, never from a symbol font.
    font.setFamilies({Theme::fontFamily(), Theme::emojiFamily});
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

} // namespace

void ShortcutPillView::findFallbackFaces() {
    // The embedded face lacks the modifier glyphs: the faces that have them are looked up once per
    // process, and the first look takes a good part of the first paint.
    QFontMetrics(capFont()).horizontalAdvance(ShortcutManager::modifierSymbols(
        ModifierRole::Control | ModifierRole::Option | ModifierRole::Shift | ModifierRole::Command));
}

ShortcutPillView::ShortcutPillView(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_text(text) {
    setFixedSize(capSize, capSize);
    setAccessibleName(ShortcutRow::spokenText(text));
}

void ShortcutPillView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF bounds = rect();
    QPainterPath shape;
    shape.addRoundedRect(bounds, cornerRadius, cornerRadius);
    painter.fillPath(shape, fillColor);

    QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
    gradient.setColorAt(0, borderColor);
    QColor transparentBorder = borderColor;
    transparentBorder.setAlpha(0);
    gradient.setColorAt(1, transparentBorder);
    painter.setPen(QPen(QBrush(gradient), borderWidth));
    painter.setBrush(Qt::NoBrush);
    const QRectF inset = bounds.adjusted(borderInset, borderInset, -borderInset, -borderInset);
    painter.drawRoundedRect(inset, cornerRadius - borderInset, cornerRadius - borderInset);

    painter.setFont(capFont());
    painter.setPen(Theme::white());
    painter.drawText(bounds.adjusted(0, textTopPadding, 0, 0), Qt::AlignCenter, m_text);
}

} // namespace wexo
