#pragma once

#include "shortcuts/KeyShortcut.h"
#include "shortcuts/ShortcutName.h"

#include <QMap>
#include <QObject>

#include <optional>

namespace wexo {

class ShortcutRegistry;

// Each name's binding; a name may be present without one (the user cleared it).
using ShortcutMap = QMap<ShortcutName, std::optional<KeyShortcut>>;

// The bindings of the four named shortcuts as the views show them. Gives every name without
// a stored binding its default when made.
class ShortcutManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(wexo::ShortcutMap shortcuts READ shortcuts NOTIFY shortcutsChanged)
public:
    explicit ShortcutManager(ShortcutRegistry& registry, QObject* parent = nullptr);

    ShortcutRegistry& registry() const { return m_registry; }
    const ShortcutMap& shortcuts() const { return m_shortcuts; }

    static KeyShortcut defaultShortcut(const ShortcutName& name);

    // The change handler of the recorders, which have already stored the binding.
    void shortcutChanged(const ShortcutName& name, const std::optional<KeyShortcut>& shortcut);

    // Modifier glyphs in the order ⌃ ⌥ ⇧ ⌘ 🌐︎, then the key's name: a fixed symbol or word for
    // special keys, otherwise the character the registry's layout gives, capitalised.
    static QString displayString(const KeyShortcut& shortcut, const ShortcutRegistry& registry);
    static QString modifierSymbols(ModifierRoles modifiers);
    // displayString of the name's binding, or `noneText` when it has none.
    QString text(const ShortcutName& name, const QString& noneText) const;

signals:
    void shortcutsChanged();

private:
    ShortcutRegistry& m_registry;
    ShortcutMap m_shortcuts;
};

} // namespace wexo
