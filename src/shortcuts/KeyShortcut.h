#pragma once

#include <QFlags>
#include <QKeyCombination>
#include <QString>

#include <optional>

namespace wexo {

// The modifier keys of a combination by their role. On X11: command = Super, option = Alt,
// control = Ctrl, shift = Shift; function has no X11 modifier of its own.
enum class ModifierRole {
    Command = 0x01,
    Option = 0x02,
    Control = 0x04,
    Shift = 0x08,
    Function = 0x10,
};
Q_DECLARE_FLAGS(ModifierRoles, ModifierRole)
Q_DECLARE_OPERATORS_FOR_FLAGS(ModifierRoles)

// One key combination: the key as the keyboard layout names it and a set of modifier roles.
// Stored as readable text, for example "command+shift+A": the roles, then the key's name as
// QKeySequence writes it where that name reads back as the same key, else "U+0061" for a
// character or Qt's enumerator name ("Key_Dead_Grave") for any other key.
struct KeyShortcut {
    Qt::Key key = Qt::Key_unknown;
    ModifierRoles modifiers;

    // The combination a key event reports; modifiers without a role (keypad, group switch)
    // are ignored.
    static KeyShortcut fromKeyCombination(QKeyCombination combination);

    // Whether the combination may be taken from every application on the desktop: only with
    // command, option or control held, so that no typed character (shifted or not) is taken.
    bool isAllowedGlobally() const;

    // Whether the key has a name that reads back: a character other than NUL and surrogates, or
    // a key Qt names. The recorder refuses any other key.
    bool isStorable() const;

    // Text that fromText reads back as this combination when it is storable.
    QString toText() const;
    // None for text that does not name exactly one storable key after the roles. Reads every
    // text toText wrote, in this version or earlier ones.
    static std::optional<KeyShortcut> fromText(const QString& text);

    friend bool operator==(const KeyShortcut&, const KeyShortcut&) = default;
};

} // namespace wexo
