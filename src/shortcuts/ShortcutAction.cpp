/*
 * Holds the table of shortcut actions and the lookups over it. The table is built on the first
 * call to all() and lives for the whole process, so its titles and descriptions stay in the
 * language active at that moment. Every other lookup scans or copies that one list.
 */
#include "shortcuts/ShortcutAction.h"

#include <QCoreApplication>

#include <algorithm>

namespace wexo {

namespace {

// The context matches the one in QT_TRANSLATE_NOOP, so the extracted strings are found at run
// time.
QString translated(const char* text) {
    return QCoreApplication::translate("ShortcutAction", text);
}

} // namespace

const QList<ShortcutAction>& ShortcutAction::all() {
    using enum ModifierRole;
    // The list order (area, screen, show/hide app, show/hide chat) sets the shortcuts screen. The
    // row numbers 0, 1, 3, 2 put chat before app on the main screen.
    static const QList<ShortcutAction> actions{
        {ShortcutName::areaShortcut(),
         {Qt::Key_A, Command | Shift},
         translated(QT_TRANSLATE_NOOP("ShortcutAction", "Area")),
         QStringLiteral("🎯 Area screenshot shortcut triggered"),
         0,
         QStringLiteral("area"),
         translated(QT_TRANSLATE_NOOP("ShortcutAction", "Capture an area of the screen"))},
        {ShortcutName::screenShortcut(),
         {Qt::Key_S, Command | Shift},
         translated(QT_TRANSLATE_NOOP("ShortcutAction", "Screen")),
         QStringLiteral("🎯 Screenshot shortcut triggered"),
         1,
         QStringLiteral("screen"),
         translated(QT_TRANSLATE_NOOP("ShortcutAction", "Capture the screen"))},
        {ShortcutName::showHideAppShortcut(),
         {Qt::Key_H, Command | Option},
         translated(QT_TRANSLATE_NOOP("ShortcutAction", "Show / hide app")),
         QStringLiteral("🎯 Toggle bar shortcut triggered"),
         3,
         QStringLiteral("toggle-bar"),
         translated(QT_TRANSLATE_NOOP("ShortcutAction", "Show or hide the bar"))},
        {ShortcutName::showHideChatShortcut(),
         {Qt::Key_C, Command | Option},
         translated(QT_TRANSLATE_NOOP("ShortcutAction", "Show / hide chat")),
         QStringLiteral("🎯 Toggle chat window shortcut triggered"),
         2,
         QStringLiteral("toggle-chat"),
         translated(QT_TRANSLATE_NOOP("ShortcutAction", "Show or hide the chat window"))},
    };
    return actions;
}

// Precondition: name must be one of all()'s names; only the assertion checks this.
const ShortcutAction& ShortcutAction::of(const ShortcutName& name) {
    const QList<ShortcutAction>& actions = all();
    const auto it = std::find_if(actions.cbegin(), actions.cend(),
                                 [&name](const ShortcutAction& action) { return action.name == name; });
    Q_ASSERT(it != actions.cend());
    return *it;
}

QList<ShortcutAction> ShortcutAction::inMainScreenOrder() {
    QList<ShortcutAction> actions = all();
    // The rows are distinct, so the order is fully determined: area 0, screen 1, chat 2, app 3.
    std::sort(actions.begin(), actions.end(), [](const ShortcutAction& a, const ShortcutAction& b) {
        return a.mainScreenRow < b.mainScreenRow;
    });
    return actions;
}

// Gives nullptr for an unknown name. The pointer refers into the static table and stays valid for
// the process.
const ShortcutAction* ShortcutAction::withCommandName(const QString& commandName) {
    const QList<ShortcutAction>& actions = all();
    const auto it =
        std::find_if(actions.cbegin(), actions.cend(), [&commandName](const ShortcutAction& action) {
            return action.commandName == commandName;
        });
    return it == actions.cend() ? nullptr : &*it;
}

QStringList ShortcutAction::commandNames() {
    QStringList names;
    for (const ShortcutAction& action : all())
        names.append(action.commandName);
    return names;
}

// Same order as ShortcutAction::all().
QList<ShortcutName> ShortcutName::all() {
    QList<ShortcutName> names;
    for (const ShortcutAction& action : ShortcutAction::all())
        names.append(action.name);
    return names;
}

} // namespace wexo
