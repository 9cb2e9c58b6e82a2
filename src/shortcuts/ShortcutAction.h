#pragma once

#include "shortcuts/KeyShortcut.h"
#include "shortcuts/ShortcutName.h"

#include <QList>
#include <QString>

namespace wexo {

// One global shortcut action as every part of the application knows it: its name, its default
// binding, its title in the preferences, the line written to standard output when it fires, its
// row on the preferences' main screen, its name on the command line (`wexo --action NAME`, which
// desktops without global shortcuts for programs bind in their own keyboard settings) and what
// the desktop's shortcut settings call it. Adding an action is a row in all() and its handler in
// the application.
struct ShortcutAction {
    ShortcutName name;
    KeyShortcut defaultShortcut;
    QString title;
    QString triggeredLine;
    int mainScreenRow;
    QString commandName;
    QString description;

    // Every action, in the order of the preferences' shortcuts screen.
    static const QList<ShortcutAction>& all();
    // The action of a name that all() holds.
    static const ShortcutAction& of(const ShortcutName& name);
    // all() in the order of the preferences' main screen.
    static QList<ShortcutAction> inMainScreenOrder();
    // The action called commandName on the command line, if any.
    static const ShortcutAction* withCommandName(const QString& commandName);
    // Every command name, in all()'s order.
    static QStringList commandNames();
};

} // namespace wexo
