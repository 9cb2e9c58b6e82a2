/*
 * Converts KeyShortcut to and from text: modifier role names in roleNames order, each followed by
 * '+', and then a key name. A key is named by its QKeySequence portable text when that text is
 * readable and reads back to the same key. Otherwise it takes Qt's enumerator name for a
 * non-character key, or "U+" and hexadecimal digits. readKeyName accepts all three forms, and also
 * takes a single character directly when it equals its upper case. It also maps Qt modifiers to
 * roles and decides whether a shortcut may be global.
 */
#include "shortcuts/KeyShortcut.h"

#include <QKeySequence>
#include <QMetaEnum>

#include <array>
#include <utility>

namespace wexo {

namespace {

// In the order they are written.
constexpr std::array<std::pair<ModifierRole, QLatin1StringView>, 5> roleNames{{
    {ModifierRole::Command, QLatin1StringView("command")},
    {ModifierRole::Option, QLatin1StringView("option")},
    {ModifierRole::Control, QLatin1StringView("control")},
    {ModifierRole::Shift, QLatin1StringView("shift")},
    {ModifierRole::Function, QLatin1StringView("function")},
}};

// Names that QKeySequence never writes: a key's code point, and Qt's enumerator of a key.
constexpr QLatin1StringView codePointPrefix("U+");
constexpr QLatin1StringView enumeratorPrefix("Key_");
// The last Unicode code point.
constexpr int lastCodePoint = 0x10ffff;

// Built once, on first use.
const QMetaEnum& keyEnum() {
    static const QMetaEnum keys = QMetaEnum::fromType<Qt::Key>();
    return keys;
}

// A Unicode scalar value: nonzero, at most 0x10FFFF, and not a surrogate.
bool isCharacterKey(int key) {
    return key > 0 && key <= lastCodePoint && !QChar::isSurrogate(char32_t(key));
}

// A character key, or a Qt key above the code point range that has an enumerator name, other than
// Key_unknown.
bool isStorableKey(int key) {
    return isCharacterKey(key) ||
           (key > lastCodePoint && key != Qt::Key_unknown && keyEnum().valueToKey(key) != nullptr);
}

// The one code point the text holds, if it holds exactly one.
std::optional<char32_t> singleCodePoint(QStringView text) {
    // One UTF-16 unit that is not a surrogate, or one high/low surrogate pair combined into its
    // code point.
    if (text.size() == 1 && !text[0].isSurrogate())
        return text[0].unicode();
    if (text.size() == 2 && text[0].isHighSurrogate() && text[1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[0], text[1]);
    return std::nullopt;
}

int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

std::optional<int> codePointKey(QStringView digits) {
    // Six hex digits suffice for 0x10FFFF and cannot overflow an int. For example, "00E9" gives
    // 233.
    if (digits.isEmpty() || digits.size() > 6)
        return std::nullopt;
    int value = 0;
    for (const QChar c : digits) {
        const int digit = hexDigit(c.unicode());
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + digit;
    }
    return isCharacterKey(value) ? std::optional(value) : std::nullopt;
}

std::optional<int> enumeratorKey(QStringView name) {
    // Only ASCII letters, digits and '_' are allowed, since the name passes through toLatin1
    // before the lookup.
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'_')
            return std::nullopt;
    }
    bool known = false;
    // The lookup uses the whole name including "Key_", for example "Key_F5".
    const int value = keyEnum().keyToValue(name.toLatin1().constData(), &known);
    return known && isStorableKey(value) ? std::optional(value) : std::nullopt;
}

std::optional<int> readKeyName(QStringView name) {
    if (name.startsWith(codePointPrefix))
        return codePointKey(name.sliced(codePointPrefix.size()));
    if (name.startsWith(enumeratorPrefix))
        return enumeratorKey(name);
    // QKeySequence reads a character through its lower case, which turns U+0130 into two
    // characters and U+2126 into U+03A9; earlier versions wrote a character key upper-cased.
    if (const std::optional<char32_t> c = singleCodePoint(name); c && QChar::toUpper(*c) == *c)
        return isCharacterKey(int(*c)) ? std::optional(int(*c)) : std::nullopt;
    // Any other name must parse as exactly one key with no modifiers; "Ctrl+A" is rejected.
    const QKeySequence sequence = QKeySequence::fromString(name.toString(), QKeySequence::PortableText);
    if (sequence.count() != 1 || sequence[0].keyboardModifiers() != Qt::NoModifier ||
        !isStorableKey(sequence[0].key()))
        return std::nullopt;
    return sequence[0].key();
}

// Shown as it is in a settings file: no control, unassigned or lone surrogate code points, and
// no lone blank or combining mark.
bool isReadableName(QStringView name) {
    if (name.isEmpty())
        return false;
    const QList<uint> codePoints = name.toUcs4();
    for (const uint c : codePoints) {
        if (!QChar::isPrint(c) || QChar::isSurrogate(c))
            return false;
    }
    // A single code point that is a blank or a combining mark is rejected.
    return codePoints.size() > 1 || (!QChar::isSpace(codePoints[0]) && !QChar::isMark(codePoints[0]));
}

// Example: a character key whose portable text does not read back is written in upper-case hex
// padded to four digits, so 0xE9 becomes "U+00E9".
QString keyName(int key) {
    if (isStorableKey(key)) {
        const QString portable = QKeySequence(key).toString(QKeySequence::PortableText);
        if (isReadableName(portable) && readKeyName(portable) == key)
            return portable;
        if (!isCharacterKey(key))
            return QLatin1StringView(keyEnum().valueToKey(key));
    }
    // Also used for keys that are not storable.
    return codePointPrefix + QString::number(uint(key), 16).toUpper().rightJustified(4, u'0');
}

} // namespace

// Meta maps to Command, Alt to Option, Control to Control and Shift to Shift. Function is never
// set here, and other Qt modifiers such as the keypad modifier are dropped.
KeyShortcut KeyShortcut::fromKeyCombination(QKeyCombination combination) {
    const Qt::KeyboardModifiers qtModifiers = combination.keyboardModifiers();
    ModifierRoles roles;
    roles.setFlag(ModifierRole::Command, qtModifiers.testFlag(Qt::MetaModifier));
    roles.setFlag(ModifierRole::Option, qtModifiers.testFlag(Qt::AltModifier));
    roles.setFlag(ModifierRole::Control, qtModifiers.testFlag(Qt::ControlModifier));
    roles.setFlag(ModifierRole::Shift, qtModifiers.testFlag(Qt::ShiftModifier));
    return {combination.key(), roles};
}

bool KeyShortcut::isAllowedGlobally() const {
    // At least one of Command, Option or Control is required; Shift or Function alone does not
    // qualify.
    return modifiers.testAnyFlags(ModifierRole::Command | ModifierRole::Option | ModifierRole::Control);
}

bool KeyShortcut::isStorable() const {
    return isStorableKey(key);
}

// The roles are written in roleNames order whatever order they were set in: Command with Shift on
// F5 gives "command+shift+F5".
QString KeyShortcut::toText() const {
    QString text;
    for (const auto& [role, name] : roleNames) {
        if (modifiers.testFlag(role))
            text += name + u'+';
    }
    return text + keyName(key);
}

// Each role prefix is consumed at most once and only in roleNames order. For "shift+command+X",
// only "shift+" is taken, and "command+X" goes to readKeyName, which accepts it only if
// QKeySequence reads it as one unmodified key. "command++" gives Command with the '+' key.
std::optional<KeyShortcut> KeyShortcut::fromText(const QString& text) {
    KeyShortcut shortcut;
    QStringView rest(text);
    for (const auto& [role, name] : roleNames) {
        if (rest.startsWith(name) && rest.sliced(name.size()).startsWith(u'+')) {
            shortcut.modifiers |= role;
            rest = rest.sliced(name.size() + 1);
        }
    }
    const std::optional<int> key = readKeyName(rest);
    if (!key)
        return std::nullopt;
    shortcut.key = Qt::Key(*key);
    return shortcut;
}

} // namespace wexo
