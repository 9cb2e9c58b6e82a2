/*
 * Shows a shortcut's display text as a row of ShortcutPillView caps, one per grapheme found by
 * characters(). setShortcuts() rebuilds the caps and sets the widget's accessible name from
 * spokenText(). spokenText() names the modifier symbols in a fixed order, names the symbol keys
 * through a lookup table, and joins the remaining characters into one key name. The recorder also
 * uses spokenText() for its field's accessible description.
 */
#include "shortcuts/ShortcutRow.h"

#include "shortcuts/ShortcutPillView.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace wexo {

namespace {

// The modifier glyphs in spoken order, with their names.
const QList<std::pair<QString, const char*>>& modifierNames() {
    // The list order is the spoken order, independent of the order of the symbols in the text. The
    // globe entry holds a variation selector as well; grapheme splitting keeps both together, so
    // the match works.
    static const QList<std::pair<QString, const char*>> names{
        {QStringLiteral("⌘"), QT_TRANSLATE_NOOP("ShortcutRow", "Super")},
        {QStringLiteral("⌃"), QT_TRANSLATE_NOOP("ShortcutRow", "Ctrl")},
        {QStringLiteral("⌥"), QT_TRANSLATE_NOOP("ShortcutRow", "Alt")},
        {QStringLiteral("⇧"), QT_TRANSLATE_NOOP("ShortcutRow", "Shift")},
        {QStringLiteral("🌐︎"), QT_TRANSLATE_NOOP("ShortcutRow", "Fn")},
    };
    return names;
}

// The names of the keys drawn as symbols.
const char* keyName(const QString& glyph) {
    static const QHash<QString, const char*> names{
        {QStringLiteral("↩"), QT_TRANSLATE_NOOP("ShortcutRow", "Return")},
        {QStringLiteral("⌤"), QT_TRANSLATE_NOOP("ShortcutRow", "Enter")},
        {QStringLiteral("⇥"), QT_TRANSLATE_NOOP("ShortcutRow", "Tab")},
        {QStringLiteral("⇤"), QT_TRANSLATE_NOOP("ShortcutRow", "Back Tab")},
        {QStringLiteral("␣"), QT_TRANSLATE_NOOP("ShortcutRow", "Space")},
        {QStringLiteral("⌫"), QT_TRANSLATE_NOOP("ShortcutRow", "Backspace")},
        {QStringLiteral("⌦"), QT_TRANSLATE_NOOP("ShortcutRow", "Delete")},
        {QStringLiteral("⎋"), QT_TRANSLATE_NOOP("ShortcutRow", "Escape")},
        {QStringLiteral("←"), QT_TRANSLATE_NOOP("ShortcutRow", "Left")},
        {QStringLiteral("→"), QT_TRANSLATE_NOOP("ShortcutRow", "Right")},
        {QStringLiteral("↑"), QT_TRANSLATE_NOOP("ShortcutRow", "Up")},
        {QStringLiteral("↓"), QT_TRANSLATE_NOOP("ShortcutRow", "Down")},
        {QStringLiteral("↖"), QT_TRANSLATE_NOOP("ShortcutRow", "Home")},
        {QStringLiteral("↘"), QT_TRANSLATE_NOOP("ShortcutRow", "End")},
        {QStringLiteral("⇞"), QT_TRANSLATE_NOOP("ShortcutRow", "Page Up")},
        {QStringLiteral("⇟"), QT_TRANSLATE_NOOP("ShortcutRow", "Page Down")},
        {QStringLiteral("⌧"), QT_TRANSLATE_NOOP("ShortcutRow", "Clear")},
        {QStringLiteral("⇪"), QT_TRANSLATE_NOOP("ShortcutRow", "Caps Lock")},
    };
    // Unknown glyphs give nullptr, and spokenText then speaks the glyph itself.
    return names.value(glyph);
}

// The context must match the QT_TRANSLATE_NOOP entries above, or the names stay untranslated.
QString translated(const char* text) {
    return QCoreApplication::translate("ShortcutRow", text);
}

} // namespace

ShortcutRow::ShortcutRow(const QString& shortcuts, QWidget* parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(spacing);
    setShortcuts(shortcuts);
}

void ShortcutRow::setShortcuts(const QString& shortcuts) {
    // Equal text does nothing. The constructor's empty default therefore adds no caps and sets no
    // accessible name.
    if (shortcuts == m_shortcuts)
        return;
    m_shortcuts = shortcuts;
    setAccessibleName(spokenText(shortcuts));
    // takeAt(0) returns nullptr once the layout is empty. Deleting the widget removes the old cap,
    // and deleting the item frees the layout's entry.
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& character : characters(shortcuts))
        m_layout->addWidget(new ShortcutPillView(character, this));
}

QStringList ShortcutRow::characters(const QString& text) {
    QStringList result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // Each boundary ends one grapheme. For "⌃F5" the slices are "⌃", "F" and "5", and a base
    // character with combining marks stays a single slice.
    while (finder.toNextBoundary() != -1) {
        result.append(text.sliced(start, finder.position() - start));
        start = finder.position();
    }
    return result;
}

QString ShortcutRow::spokenText(const QString& shortcuts) {
    if (shortcuts.isEmpty() || shortcuts == u"\u2014" || shortcuts == u"??")
        return translated(QT_TRANSLATE_NOOP("ShortcutRow", "not set"));
    QStringList modifiers;
    QStringList keys;
    const QStringList glyphs = characters(shortcuts);
    // "⇧⌘A" gives "Super", then "Shift", because the table order is used.
    for (const auto& [glyph, name] : modifierNames())
        if (glyphs.contains(glyph))
            modifiers.append(translated(name));
    // Modifier glyphs are skipped here, so only the key's characters remain, e.g. "A" or "F" and
    // "5".
    for (const QString& glyph : glyphs) {
        if (std::any_of(modifierNames().begin(), modifierNames().end(),
                        [&glyph](const auto& modifier) { return modifier.first == glyph; }))
            continue;
        const char* name = keyName(glyph);
        keys.append(name ? translated(name) : glyph);
    }
    // A key name of several characters ("F5") is one key.
    if (!keys.isEmpty())
        modifiers.append(keys.join(QString()));
    // Examples: "⇧⌘A" becomes "Super Shift A", and "⌃F5" becomes "Ctrl F5".
    return modifiers.join(u' ');
}

} // namespace wexo
