#pragma once

#include "shortcuts/KeyShortcut.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include <xcb/xcb.h>

struct xkb_context;
struct xkb_keymap;

namespace wexo {

// A snapshot of the X server's keyboard (through libxkbcommon): which key codes produce a key in
// any of its layouts, what a key shows in the layout in use, and which modifier bits the roles
// are on. Keysyms of every kind count, the legacy ones of non-Latin layouts (Cyrillic, Greek,
// Latin-2, ...) included. Make a new one after the mapping or the layout in use changes.
class X11Keyboard {
public:
    explicit X11Keyboard(xcb_connection_t* connection);
    ~X11Keyboard();
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    // Qt's own connection to the X server; null when the application does not run on X11.
    static xcb_connection_t* qtConnection();

    // Every key code that produces `key` unshifted or shifted in some layout, those of the layout
    // in use first. A binding grabbed on all of them fires whichever layout is in use.
    QList<xcb_keycode_t> keycodes(Qt::Key key) const;
    // The character that the first key producing `key` gives, unshifted, in the layout in use.
    std::optional<QString> baseCharacter(Qt::Key key) const;
    // The X modifier bits for the roles; none when a role has no modifier on this keyboard.
    std::optional<uint16_t> modifierMask(ModifierRoles roles) const;
    uint16_t numLockMask() const { return m_numLockMask; }

private:
    struct KeymapDeleter {
        void operator()(xkb_keymap* keymap) const;
    };
    struct ContextDeleter {
        void operator()(xkb_context* context) const;
    };

    uint16_t maskHolding(std::initializer_list<uint32_t> keysyms,
                         const xcb_get_modifier_mapping_reply_t* reply, const xcb_keycode_t* codes) const;
    bool produces(xcb_keycode_t keycode, std::initializer_list<uint32_t> keysyms) const;

    std::unique_ptr<xkb_context, ContextDeleter> m_context;
    std::unique_ptr<xkb_keymap, KeymapDeleter> m_keymap;
    uint32_t m_layoutInUse = 0;
    uint16_t m_superMask = 0;
    uint16_t m_altMask = 0;
    uint16_t m_numLockMask = 0;
};

} // namespace wexo
