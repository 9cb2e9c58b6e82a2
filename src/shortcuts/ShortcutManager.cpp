/*
 * Keeps the cached binding of each named shortcut and turns bindings into display text. The
 * constructor declares every name with the registry and gives any name without a stored binding
 * its default, writing that default back. After that, shortcutChanged is the only path that
 * changes the cache, and recorders call it once they have stored a binding. A keyboard change in
 * the registry is forwarded as shortcutsChanged so views redraw their key caps.
 */
#include "shortcuts/ShortcutManager.h"

#include "core/AnalyticsManager.h"
#include "shortcuts/ShortcutAction.h"
#include "shortcuts/ShortcutRegistry.h"

#include <QHash>

namespace wexo {

namespace {

// Gives an empty string for any key outside the table and F1 to F35, so displayString falls back
// to the layout's character. Example: Qt::Key_F12 gives "F12".
QString specialKeyName(Qt::Key key) {
    static const QHash<int, QString> names{
        {Qt::Key_Return, QStringLiteral("↩")},    {Qt::Key_Enter, QStringLiteral("⌤")},
        {Qt::Key_Tab, QStringLiteral("⇥")},       {Qt::Key_Backtab, QStringLiteral("⇤")},
        {Qt::Key_Space, QStringLiteral("␣")},     {Qt::Key_Backspace, QStringLiteral("⌫")},
        {Qt::Key_Delete, QStringLiteral("⌦")},    {Qt::Key_Escape, QStringLiteral("⎋")},
        {Qt::Key_Left, QStringLiteral("←")},      {Qt::Key_Right, QStringLiteral("→")},
        {Qt::Key_Up, QStringLiteral("↑")},        {Qt::Key_Down, QStringLiteral("↓")},
        {Qt::Key_Home, QStringLiteral("↖")},      {Qt::Key_End, QStringLiteral("↘")},
        {Qt::Key_PageUp, QStringLiteral("⇞")},    {Qt::Key_PageDown, QStringLiteral("⇟")},
        {Qt::Key_Clear, QStringLiteral("⌧")},     {Qt::Key_CapsLock, QStringLiteral("⇪")},
        {Qt::Key_Insert, QStringLiteral("Ins")},  {Qt::Key_Print, QStringLiteral("PrtSc")},
        {Qt::Key_Pause, QStringLiteral("Pause")}, {Qt::Key_Help, QStringLiteral("Help")},
        {Qt::Key_Menu, QStringLiteral("Menu")},
    };
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return u'F' + QString::number(key - Qt::Key_F1 + 1);
    return names.value(key);
}

} // namespace

ShortcutManager::ShortcutManager(ShortcutRegistry& registry, QObject* parent)
    : QObject(parent)
    , m_registry(registry) {
    for (const ShortcutName& name : ShortcutName::all()) {
        m_registry.declare(name);
        std::optional<KeyShortcut> shortcut = m_registry.shortcut(name);
        if (!shortcut) {
            shortcut = defaultShortcut(name);
            m_registry.setShortcut(name, shortcut);
        }
        // The cache holds exactly the names of ShortcutName::all().
        m_shortcuts.insert(name, shortcut);
    }
    // Key caps name keys as the layout in use does.
    connect(&m_registry, &ShortcutRegistry::keyboardChanged, this, &ShortcutManager::shortcutsChanged);
}

KeyShortcut ShortcutManager::defaultShortcut(const ShortcutName& name) {
    return ShortcutAction::of(name).defaultShortcut;
}

void ShortcutManager::shortcutChanged(const ShortcutName& name, const std::optional<KeyShortcut>& shortcut) {
    m_shortcuts.insert(name, shortcut);
    emit shortcutsChanged();
    // Only the shortcut's identifier is tracked, never its keys.
    AnalyticsManager::shared().track(QStringLiteral("Keyboard Shortcut Changed"),
                                     {{QStringLiteral("shortcut"), name.identifier()}});
}

// Glyphs follow a fixed order whatever the flags. Example: command and shift give "⇧⌘". U+FE0E
// asks for the globe's text presentation.
QString ShortcutManager::modifierSymbols(ModifierRoles modifiers) {
    QString text;
    if (modifiers.testFlag(ModifierRole::Control))
        text += u'\u2303';
    if (modifiers.testFlag(ModifierRole::Option))
        text += u'\u2325';
    if (modifiers.testFlag(ModifierRole::Shift))
        text += u'\u21e7';
    if (modifiers.testFlag(ModifierRole::Command))
        text += u'\u2318';
    if (modifiers.testFlag(ModifierRole::Function))
        text += QStringLiteral("\U0001F310\uFE0E");
    return text;
}

QString ShortcutManager::displayString(const KeyShortcut& shortcut, const ShortcutRegistry& registry) {
    const QString text = modifierSymbols(shortcut.modifiers);
    // Special keys win over the layout, so Return shows "↩" on every layout.
    if (const QString special = specialKeyName(shortcut.key); !special.isEmpty())
        return text + special;
    // Example: A with command and shift on a layout typing "a" gives "⇧⌘A". A key with no
    // character shows U+FFFD.
    return text +
           registry.keyCharacter(shortcut.key).value_or(QString(QChar::ReplacementCharacter)).toUpper();
}

QString ShortcutManager::text(const ShortcutName& name, const QString& noneText) const {
    // A name missing from the cache yields an empty optional and shows noneText, just like a
    // cleared binding.
    const std::optional<KeyShortcut> shortcut = m_shortcuts.value(name);
    return shortcut ? displayString(*shortcut, m_registry) : noneText;
}

} // namespace wexo
