/*
 * Builds a libxkbcommon snapshot of the X server's core keyboard and answers key and modifier
 * questions from it. The constructor compiles the keymap, records the effective layout and reads
 * the core modifier map to find which bits Super, Alt and NumLock sit on. keycodes() matches every
 * keysym on the first two levels of each key against a Qt key through keysymIsKey and orders the
 * hits; baseCharacter() builds on it. When any setup step fails, the keymap or masks stay empty,
 * so keycodes() returns nothing and modifierMask() refuses Option and Command.
 */
#include "shortcuts/X11Keyboard.h"

#include <QGuiApplication>
#include <QHash>

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace wexo {

namespace {

// Gives the keysym of a Qt key that is not a printable character, or XKB_KEY_NoSymbol, which
// callers read as "match this key by its character instead".
xkb_keysym_t specialKeysym(Qt::Key key) {
    // Static, so the table is built once on first use; it is keyed by int so the Qt::Key converts
    // implicitly.
    static const QHash<int, xkb_keysym_t> special{
        {Qt::Key_Escape, XKB_KEY_Escape},
        {Qt::Key_Tab, XKB_KEY_Tab},
        {Qt::Key_Backtab, XKB_KEY_ISO_Left_Tab},
        {Qt::Key_Backspace, XKB_KEY_BackSpace},
        {Qt::Key_Return, XKB_KEY_Return},
        {Qt::Key_Enter, XKB_KEY_KP_Enter},
        {Qt::Key_Insert, XKB_KEY_Insert},
        {Qt::Key_Delete, XKB_KEY_Delete},
        {Qt::Key_Pause, XKB_KEY_Pause},
        {Qt::Key_Print, XKB_KEY_Print},
        {Qt::Key_Clear, XKB_KEY_Clear},
        {Qt::Key_Home, XKB_KEY_Home},
        {Qt::Key_End, XKB_KEY_End},
        {Qt::Key_Left, XKB_KEY_Left},
        {Qt::Key_Up, XKB_KEY_Up},
        {Qt::Key_Right, XKB_KEY_Right},
        {Qt::Key_Down, XKB_KEY_Down},
        {Qt::Key_PageUp, XKB_KEY_Prior},
        {Qt::Key_PageDown, XKB_KEY_Next},
        {Qt::Key_Menu, XKB_KEY_Menu},
        {Qt::Key_Help, XKB_KEY_Help},
        {Qt::Key_Space, XKB_KEY_space},
    };
    if (const auto it = special.constFind(key); it != special.cend())
        return *it;
    // Both key ranges run contiguously from F1 to F35, so the offset carries over: Qt::Key_F5 is
    // Key_F1 + 4 and maps to XKB_KEY_F1 + 4.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XKB_KEY_F1 + xkb_keysym_t(key - Qt::Key_F1);
    return XKB_KEY_NoSymbol;
}

// Whether a keysym stands for the key: the same special key, or a character that Qt names by
// this key (Qt names printable keys by their upper-case character).
bool keysymIsKey(xkb_keysym_t keysym, Qt::Key key) {
    // Special keys match only their exact keysym, so Key_Space never goes through the character
    // comparison below.
    if (const xkb_keysym_t special = specialKeysym(key); special != XKB_KEY_NoSymbol)
        return keysym == special;
    // Only Unicode code points from space upward can match by character; Qt key values outside
    // that range have no character.
    if (key < 0x20 || key > 0x10ffff)
        return false;
    // xkb_keysym_to_utf32 gives 0 for keysyms without a character, which the >= 0x20 test rejects.
    // Comparing the upper case lets the keysym 'a' (0x61) match Qt::Key_A (0x41); legacy non-Latin
    // keysyms convert to their Unicode character and match in the same way.
    const char32_t character = xkb_keysym_to_utf32(keysym);
    return character >= 0x20 && (character == char32_t(key) || QChar::toUpper(character) == char32_t(key));
}

} // namespace

void X11Keyboard::KeymapDeleter::operator()(xkb_keymap* keymap) const {
    xkb_keymap_unref(keymap);
}

void X11Keyboard::ContextDeleter::operator()(xkb_context* context) const {
    xkb_context_unref(context);
}

// Each early return leaves the object usable but empty: without a context, the extension or a
// device, the keymap stays null and all masks stay 0.
X11Keyboard::X11Keyboard(xcb_connection_t* connection)
    : m_context(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
    if (!m_context || !xkb_x11_setup_xkb_extension(
                          connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return;
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0)
        return;
    m_keymap.reset(
        xkb_x11_keymap_new_from_device(m_context.get(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!m_keymap)
        return;
    // The state is needed only to read the effective layout once; if it cannot be made, the layout
    // in use stays 0.
    if (xkb_state* state = xkb_x11_state_new_from_device(m_keymap.get(), connection, device)) {
        m_layoutInUse = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
        xkb_state_unref(state);
    }
    // xcb allocates the reply with malloc, so std::free releases it; errors are not collected, and
    // a null reply leaves the masks at 0.
    const std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> reply(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr),
        &std::free);
    if (!reply)
        return;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
    m_superMask = maskHolding({XKB_KEY_Super_L, XKB_KEY_Super_R}, reply.get(), codes);
    m_altMask = maskHolding({XKB_KEY_Alt_L, XKB_KEY_Alt_R}, reply.get(), codes);
    m_numLockMask = maskHolding({XKB_KEY_Num_Lock}, reply.get(), codes);
}

X11Keyboard::~X11Keyboard() = default;

xcb_connection_t* X11Keyboard::qtConnection() {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Unlike keycodes(), this checks every level of every layout, so a modifier keysym on a shifted or
// third level still counts.
bool X11Keyboard::produces(xcb_keycode_t keycode, std::initializer_list<uint32_t> keysyms) const {
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(m_keymap.get(), keycode);
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(m_keymap.get(), keycode, layout);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(m_keymap.get(), keycode, layout, level, &syms);
            for (int i = 0; i < count; ++i) {
                if (std::find(keysyms.begin(), keysyms.end(), syms[i]) != keysyms.end())
                    return true;
            }
        }
    }
    return false;
}

// The modifier map is a table of 8 rows of keycodes_per_modifier entries, read at modifier * width
// + slot. For example, with 4 slots per row, a Super_L found at mod4 (row 6) slot 0 is entry 24
// and yields the mask 1 << 6 = 64. A key code of 0 marks an empty slot. The lowest matching row
// wins.
uint16_t X11Keyboard::maskHolding(std::initializer_list<uint32_t> keysyms,
                                  const xcb_get_modifier_mapping_reply_t* reply,
                                  const xcb_keycode_t* codes) const {
    // Eight modifiers (shift, lock, control, mod1..mod5), each with the same number of key slots.
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int slot = 0; slot < reply->keycodes_per_modifier; ++slot) {
            const xcb_keycode_t code = codes[modifier * reply->keycodes_per_modifier + slot];
            if (code != 0 && produces(code, keysyms))
                return uint16_t(1U << modifier);
        }
    }
    return 0;
}

QList<xcb_keycode_t> X11Keyboard::keycodes(Qt::Key key) const {
    if (!m_keymap)
        return {};
    // (not in the layout in use, level, layout, key code): the layout in use first, unshifted first.
    QList<std::tuple<bool, xkb_level_index_t, xkb_layout_index_t, xcb_keycode_t>> found;
    const xkb_keycode_t last = xkb_keymap_max_keycode(m_keymap.get());
    // Key codes above 0xff are skipped because the result holds 8-bit xcb_keycode_t values.
    for (xkb_keycode_t code = xkb_keymap_min_keycode(m_keymap.get()); code <= last && code <= 0xff; ++code) {
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(m_keymap.get(), code);
        for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
            // Unshifted and shifted only: the third level belongs to another modifier (AltGr).
            const xkb_level_index_t levels =
                std::min<xkb_level_index_t>(xkb_keymap_num_levels_for_key(m_keymap.get(), code, layout), 2);
            for (xkb_level_index_t level = 0; level < levels; ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int count =
                    xkb_keymap_key_get_syms_by_level(m_keymap.get(), code, layout, level, &syms);
                if (std::any_of(syms, syms + count,
                                [key](xkb_keysym_t sym) { return keysymIsKey(sym, key); }))
                    found.append({layout != m_layoutInUse, level, layout, xcb_keycode_t(code)});
            }
        }
    }
    // The tuples sort lexicographically: the layout in use (false) comes before the others, then
    // level 0 before level 1, then layout and key code. For example, with layout 1 in use, hits
    // (true,0,0,38) and (false,0,1,24) come out as key codes 24 then 38.
    std::sort(found.begin(), found.end());
    QList<xcb_keycode_t> result;
    // A key code that matches in several places keeps only its best-ranked position.
    for (const auto& entry : std::as_const(found)) {
        if (!result.contains(std::get<3>(entry)))
            result.append(std::get<3>(entry));
    }
    return result;
}

std::optional<QString> X11Keyboard::baseCharacter(Qt::Key key) const {
    const QList<xcb_keycode_t> codes = keycodes(key);
    if (codes.isEmpty())
        return std::nullopt;
    const xcb_keycode_t code = codes.first();
    // Keys that the layout in use leaves empty fall back to the layout that has them.
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(m_keymap.get(), code);
    // This tries the layout in use first, then layout 0. A key with fewer layouts than the index
    // in use is skipped for that layout.
    for (const xkb_layout_index_t layout : {m_layoutInUse, xkb_layout_index_t(0)}) {
        if (layout >= layouts)
            continue;
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(m_keymap.get(), code, layout, 0, &syms) < 1)
            continue;
        // Only the unshifted level is read, so Key_A yields "a". Characters below space, DEL and
        // keysyms without a character give no result from that layout.
        const char32_t character = xkb_keysym_to_utf32(syms[0]);
        if (character >= 0x20 && character != 0x7f)
            return QString::fromUcs4(&character, 1);
    }
    return std::nullopt;
}

// Shift and Control are fixed core bits. Option and Command need the Alt and Super bits found by
// the constructor, and Function never has a bit. No roles at all yields a mask of 0, not nullopt.
std::optional<uint16_t> X11Keyboard::modifierMask(ModifierRoles roles) const {
    uint16_t mask = 0;
    if (roles.testFlag(ModifierRole::Shift))
        mask |= XCB_MOD_MASK_SHIFT;
    if (roles.testFlag(ModifierRole::Control))
        mask |= XCB_MOD_MASK_CONTROL;
    if (roles.testFlag(ModifierRole::Option)) {
        if (m_altMask == 0)
            return std::nullopt;
        mask |= m_altMask;
    }
    if (roles.testFlag(ModifierRole::Command)) {
        if (m_superMask == 0)
            return std::nullopt;
        mask |= m_superMask;
    }
    if (roles.testFlag(ModifierRole::Function))
        return std::nullopt;
    return mask;
}

} // namespace wexo
