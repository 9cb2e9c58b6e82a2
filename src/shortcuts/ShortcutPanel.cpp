/*
 * Lays out a shortcut's title label and its key-cap row side by side, with a stretch pushing the
 * row to the right edge. The accessible description is the row's spoken text, and the setter
 * updates it together with the row so screen readers announce the current keys.
 */
#include "shortcuts/ShortcutPanel.h"

#include "shortcuts/ShortcutRow.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>

namespace wexo {

namespace {

constexpr int horizontalPadding = 12;
constexpr int verticalPadding = 5;

} // namespace

ShortcutPanel::ShortcutPanel(const QString& title, const QString& shortcutDescription, QWidget* parent)
    : QWidget(parent)
    , m_title(new QLabel(title, this))
    , m_row(new ShortcutRow(shortcutDescription, this)) {
    setAccessibleName(title);
    // Spoken from the same description as the row shows, so the two agree.
    setAccessibleDescription(ShortcutRow::spokenText(shortcutDescription));
    m_title->setFont(Theme::font(Theme::textSize));
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, Theme::white());
    m_title->setPalette(palette);

    auto* layout = new QHBoxLayout(this);
    // 12 pixels left and right, 5 above and below.
    layout->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    layout->addWidget(m_title);
    layout->addStretch();
    layout->addWidget(m_row);
}

QString ShortcutPanel::title() const {
    return m_title->text();
}

QString ShortcutPanel::shortcutDescription() const {
    // The description is read back from the row, which holds the only copy.
    return m_row->shortcuts();
}

void ShortcutPanel::setShortcutDescription(const QString& shortcutDescription) {
    m_row->setShortcuts(shortcutDescription);
    // Must follow the row's update, or screen readers keep announcing the old keys.
    setAccessibleDescription(ShortcutRow::spokenText(shortcutDescription));
}

} // namespace wexo
