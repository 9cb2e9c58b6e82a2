#include "shortcuts/KeyShortcut.h"

#include <QKeySequence>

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

} // namespace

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
    return modifiers.testAnyFlags(ModifierRole::Command | ModifierRole::Option | ModifierRole::Control);
}

QString KeyShortcut::toText() const {
    QString text;
    for (const auto& [role, name] : roleNames) {
        if (modifiers.testFlag(role))
            text += name + u'+';
    }
    return text + QKeySequence(key).toString(QKeySequence::PortableText);
}

std::optional<KeyShortcut> KeyShortcut::fromText(const QString& text) {
    KeyShortcut shortcut;
    QStringView rest(text);
    for (const auto& [role, name] : roleNames) {
        if (rest.startsWith(name) && rest.sliced(name.size()).startsWith(u'+')) {
            shortcut.modifiers |= role;
            rest = rest.sliced(name.size() + 1);
        }
    }
    if (rest.isEmpty())
        return std::nullopt;
    const QKeySequence sequence = QKeySequence::fromString(rest.toString(), QKeySequence::PortableText);
    if (sequence.count() != 1 || sequence[0].keyboardModifiers() != Qt::NoModifier ||
        sequence[0].key() == Qt::Key_unknown)
        return std::nullopt;
    shortcut.key = sequence[0].key();
    return shortcut;
}

} // namespace wexo
