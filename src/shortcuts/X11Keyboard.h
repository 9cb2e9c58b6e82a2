#pragma once

#include "shortcuts/KeyShortcut.h"

#include <QList>
#include <QString>

#include <optional>

#include <xcb/xcb.h>

struct _XCBKeySymbols;

namespace wexo {

// A snapshot of the X server's keyboard mapping: which key codes produce a key and which
// modifier bits the roles are on. Make a new one after the mapping changes.
class X11Keyboard {
public:
    explicit X11Keyboard(xcb_connection_t* connection);
    ~X11Keyboard();
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    // Qt's own connection to the X server; null when the application does not run on X11.
    static xcb_connection_t* qtConnection();

    QList<xcb_keycode_t> keycodes(Qt::Key key) const;
    // The character of the first key that produces `key`, unshifted, as the layout gives it.
    std::optional<QString> baseCharacter(Qt::Key key) const;
    // The X modifier bits for the roles; none when a role has no modifier on this keyboard.
    std::optional<uint16_t> modifierMask(ModifierRoles roles) const;
    uint16_t numLockMask() const { return m_numLockMask; }

private:
    uint16_t maskHolding(std::initializer_list<xcb_keysym_t> keysyms,
                         const xcb_get_modifier_mapping_reply_t* reply, const xcb_keycode_t* codes) const;

    _XCBKeySymbols* m_symbols;
    uint16_t m_superMask = 0;
    uint16_t m_altMask = 0;
    uint16_t m_numLockMask = 0;
};

} // namespace wexo
