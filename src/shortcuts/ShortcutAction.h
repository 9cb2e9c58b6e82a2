#pragma once

#include "shortcuts/KeyShortcut.h"
#include "shortcuts/ShortcutName.h"

#include <QList>
#include <QString>

namespace wexo {

// One global shortcut action as every part of the application knows it: its name, its default
// binding, its title in the preferences, the line written to standard output when it fires,
// and its row on the preferences' main screen. The application binds each name to what it does.
struct ShortcutAction {
    ShortcutName name;
    KeyShortcut defaultShortcut;
    QString title;
    QString triggeredLine;
    int mainScreenRow;

    // Every action, in the order of the preferences' shortcuts screen.
    static const QList<ShortcutAction>& all();
    // The action of a name that all() holds.
    static const ShortcutAction& of(const ShortcutName& name);
    // all() in the order of the preferences' main screen.
    static QList<ShortcutAction> inMainScreenOrder();
};

} // namespace wexo
