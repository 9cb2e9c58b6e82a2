/*
 * A capture button built from a QLabel title and a ShortcutRow laid out side by side within fixed
 * padding. A click runs the action it was given. Enter and leave events set the hover state, which
 * repaints the grey capsule and emits isHoveredChanged. The shortcut description lives in the row,
 * and a hidden row means there is none.
 */
#include "bar/BarShortcutButton.h"

#include "shortcuts/ShortcutRow.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <utility>

namespace wexo {

namespace {

constexpr qreal hoverOpacity = 0.2;

// The system grey of the dark appearance.
QColor hoverBackground() {
    // Grey 142, 142, 147 at 20 percent alpha.
    QColor grey(142, 142, 147);
    grey.setAlphaF(float(hoverOpacity));
    return grey;
}

} // namespace

BarShortcutButton::BarShortcutButton(const QString& title, std::optional<QString> shortcutDescription,
                                     std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
    , m_title(new QLabel(title, this))
    , m_row(new ShortcutRow(QString(), this))
    , m_action(std::move(action)) {
    setText(title);
    setFocusPolicy(Qt::NoFocus);
    // Fixed in both directions, so the button keeps the size its layout asks for.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_title->setFont(Theme::font(Theme::textSize));
    m_title->setFixedHeight(titleHeight);
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, Theme::white());
    m_title->setPalette(palette);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    layout->setSpacing(labelSpacing);
    layout->addWidget(m_title, 0, Qt::AlignVCenter);
    layout->addWidget(m_row, 0, Qt::AlignVCenter);
    setShortcutDescription(shortcutDescription);

    // An empty action makes a click do nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

QString BarShortcutButton::title() const {
    return m_title->text();
}

std::optional<QString> BarShortcutButton::shortcutDescription() const {
    // Text is returned only while the row is shown.
    return m_row->isHidden() ? std::nullopt : std::optional(m_row->shortcuts());
}

void BarShortcutButton::setShortcutDescription(const std::optional<QString>& shortcutDescription) {
    // None leaves the row empty and hidden, and clears the spoken description.
    m_row->setShortcuts(shortcutDescription.value_or(QString()));
    m_row->setHidden(!shortcutDescription);
    setAccessibleDescription(shortcutDescription ? ShortcutRow::spokenText(*shortcutDescription) : QString());
}

void BarShortcutButton::setHovered(bool hovered) {
    // An unchanged state neither repaints nor emits.
    if (hovered == m_isHovered)
        return;
    m_isHovered = hovered;
    update();
    emit isHoveredChanged();
}

void BarShortcutButton::enterEvent(QEnterEvent* event) {
    setHovered(true);
    QAbstractButton::enterEvent(event);
}

void BarShortcutButton::leaveEvent(QEvent* event) {
    setHovered(false);
    QAbstractButton::leaveEvent(event);
}

void BarShortcutButton::paintEvent(QPaintEvent*) {
    // Nothing is painted while the pointer is away, so the bar's own capsule shows through.
    if (!m_isHovered)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    // Half the height as the radius gives the capsule shape.
    const qreal radius = height() / 2.0;
    capsule.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(capsule, hoverBackground());
}

} // namespace wexo
