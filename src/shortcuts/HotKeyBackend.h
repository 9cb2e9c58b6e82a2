#pragma once

#include "shortcuts/KeyShortcut.h"
#include "shortcuts/ShortcutName.h"

#include <QList>
#include <QObject>

#include <optional>

namespace wexo {

// How the window system took one requested global combination.
enum class GrabStatus {
    Grabbed,
    // Another program holds the combination.
    HeldByOtherClient,
    // The current keyboard layout has no key for it.
    NoSuchKey,
    // A modifier role that this keyboard has no modifier for.
    NoSuchModifier,
};

// One requested global combination and the named shortcut it is for.
struct HotKey {
    ShortcutName name;
    KeyShortcut shortcut;
};

// The window system's side of global shortcuts: holds a set of combinations that fire
// whichever window has the focus, and reports their presses on the main thread.
class HotKeyBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Releases everything held before and grabs `hotKeys`; one status per hot key, in order.
    virtual QList<GrabStatus> setGrabs(const QList<HotKey>& hotKeys) = 0;
    // The character the first key producing `key` gives, unshifted, in the layout in use; none
    // when no key of the layout gives it.
    virtual std::optional<QString> keyCharacter(Qt::Key key) const = 0;

signals:
    void pressed(const wexo::KeyShortcut& shortcut);
    // The keyboard mapping changed: grabs must be taken again for the new key codes.
    void keyboardMappingChanged();
    // Another of the keyboard's layouts is in use: the same keys, named by that layout.
    void keyboardLayoutChanged();
};

} // namespace wexo
