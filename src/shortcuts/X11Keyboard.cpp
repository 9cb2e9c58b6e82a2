#include "shortcuts/X11Keyboard.h"

#include <QGuiApplication>
#include <QHash>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <xcb/xcb_keysyms.h>

namespace wexo {

namespace {

// X keysyms (X11/keysymdef.h).
constexpr xcb_keysym_t keysymSuperL = 0xffeb;
constexpr xcb_keysym_t keysymSuperR = 0xffec;
constexpr xcb_keysym_t keysymAltL = 0xffe9;
constexpr xcb_keysym_t keysymAltR = 0xffea;
constexpr xcb_keysym_t keysymNumLock = 0xff7f;
constexpr xcb_keysym_t keysymF1 = 0xffbe;
constexpr xcb_keysym_t unicodeKeysymBase = 0x01000000;

xcb_keysym_t keysymFor(Qt::Key key) {
    static const QHash<int, xcb_keysym_t> special{
        {Qt::Key_Escape, 0xff1b},    {Qt::Key_Tab, 0xff09},    {Qt::Key_Backtab, 0xfe20},
        {Qt::Key_Backspace, 0xff08}, {Qt::Key_Return, 0xff0d}, {Qt::Key_Enter, 0xff8d},
        {Qt::Key_Insert, 0xff63},    {Qt::Key_Delete, 0xffff}, {Qt::Key_Pause, 0xff13},
        {Qt::Key_Print, 0xff61},     {Qt::Key_Clear, 0xff0b},  {Qt::Key_Home, 0xff50},
        {Qt::Key_End, 0xff57},       {Qt::Key_Left, 0xff51},   {Qt::Key_Up, 0xff52},
        {Qt::Key_Right, 0xff53},     {Qt::Key_Down, 0xff54},   {Qt::Key_PageUp, 0xff55},
        {Qt::Key_PageDown, 0xff56},  {Qt::Key_Menu, 0xff67},   {Qt::Key_Help, 0xff6a},
    };
    if (const auto it = special.constFind(key); it != special.cend())
        return *it;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return keysymF1 + (key - Qt::Key_F1);
    // Qt names printable keys by their upper-case character; X keysyms are Latin-1 below
    // 0x100 and Unicode above that.
    if (key < 0x20 || key > 0x10ffff || (key & 0xff000000) != 0)
        return 0;
    const char32_t lower = QChar::toLower(char32_t(key));
    return lower < 0x100 ? lower : unicodeKeysymBase + lower;
}

std::optional<QString> characterOf(xcb_keysym_t keysym) {
    if ((keysym >= 0x20 && keysym < 0x7f) || (keysym >= 0xa0 && keysym < 0x100))
        return QString(QChar(char16_t(keysym)));
    if (keysym > unicodeKeysymBase && keysym <= unicodeKeysymBase + 0x10ffff) {
        const char32_t codePoint = keysym - unicodeKeysymBase;
        return QString::fromUcs4(&codePoint, 1);
    }
    return std::nullopt;
}

} // namespace

X11Keyboard::X11Keyboard(xcb_connection_t* connection)
    : m_symbols(xcb_key_symbols_alloc(connection)) {
    const std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> reply(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr),
        &std::free);
    if (!reply)
        return;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
    m_superMask = maskHolding({keysymSuperL, keysymSuperR}, reply.get(), codes);
    m_altMask = maskHolding({keysymAltL, keysymAltR}, reply.get(), codes);
    m_numLockMask = maskHolding({keysymNumLock}, reply.get(), codes);
}

X11Keyboard::~X11Keyboard() {
    xcb_key_symbols_free(m_symbols);
}

xcb_connection_t* X11Keyboard::qtConnection() {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

uint16_t X11Keyboard::maskHolding(std::initializer_list<xcb_keysym_t> keysyms,
                                  const xcb_get_modifier_mapping_reply_t* reply,
                                  const xcb_keycode_t* codes) const {
    // Eight modifiers (shift, lock, control, mod1..mod5), each with the same number of key slots.
    constexpr int levelsToCheck = 4;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int slot = 0; slot < reply->keycodes_per_modifier; ++slot) {
            const xcb_keycode_t code = codes[modifier * reply->keycodes_per_modifier + slot];
            if (code == 0)
                continue;
            for (int level = 0; level < levelsToCheck; ++level) {
                const xcb_keysym_t sym = xcb_key_symbols_get_keysym(m_symbols, code, level);
                if (std::find(keysyms.begin(), keysyms.end(), sym) != keysyms.end())
                    return uint16_t(1U << modifier);
            }
        }
    }
    return 0;
}

QList<xcb_keycode_t> X11Keyboard::keycodes(Qt::Key key) const {
    QList<xcb_keycode_t> result;
    const xcb_keysym_t keysym = keysymFor(key);
    if (keysym == 0)
        return result;
    const std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(
        xcb_key_symbols_get_keycode(m_symbols, keysym), &std::free);
    for (const xcb_keycode_t* code = codes.get(); code && *code != XCB_NO_SYMBOL; ++code) {
        if (!result.contains(*code))
            result.append(*code);
    }
    return result;
}

std::optional<QString> X11Keyboard::baseCharacter(Qt::Key key) const {
    const QList<xcb_keycode_t> codes = keycodes(key);
    if (codes.isEmpty())
        return std::nullopt;
    return characterOf(xcb_key_symbols_get_keysym(m_symbols, codes.first(), 0));
}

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
