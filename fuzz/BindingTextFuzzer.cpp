// Stored key bindings: the text a shortcut is kept as in the settings. The input is read twice:
// as that text (UTF-8, as a settings file gives it), and its first five bytes as a binding the
// recorder may be handed (a byte of roles and kind, then a Qt key, a character or any key value).
// Oracles: a storable binding's text reads back as the same binding and is written the same again,
// through a settings file and the registry's reading at the next start too; an unstorable one's
// text is refused; any text is refused or reads to a storable binding that round-trips; the
// registry holds what the stored text reads to when it has command, option or control, else nothing.

#include "FuzzCheck.h"
#include "shortcuts/KeyShortcut.h"
#include "shortcuts/ShortcutRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace wexo;
using namespace Qt::StringLiterals;

namespace {

const ShortcutName name = ShortcutName::areaShortcut();
const QString settingsKey = u"shortcuts/"_s + name.identifier();

// Made once and removed at exit.
QString folder;

QString settingsPath() {
    return folder + u"/settings.ini"_s;
}

std::unique_ptr<ShortcutRegistry> startRegistry() {
    auto registry = std::make_unique<ShortcutRegistry>(
        std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat), nullptr);
    registry->declare(name);
    return registry;
}

QString storedText() {
    return QSettings(settingsPath(), QSettings::IniFormat).value(settingsKey).toString();
}

QString describe(const std::optional<KeyShortcut>& shortcut) {
    if (!shortcut)
        return u"none"_s;
    return u"key 0x%1 roles 0x%2 (%3)"_s.arg(shortcut->key, 0, 16)
        .arg(shortcut->modifiers.toInt(), 0, 16)
        .arg(fuzz::escaped(shortcut->toText()));
}

// What the registry holds after reading the text at start-up.
std::optional<KeyShortcut> heldFor(const std::optional<KeyShortcut>& read) {
    return read && read->isAllowedGlobally() ? read : std::nullopt;
}

void checkRoundTrip(const KeyShortcut& shortcut, const QString& context) {
    const QString text = shortcut.toText();
    const std::optional<KeyShortcut> read = KeyShortcut::fromText(text);
    fuzz::check(read == shortcut, "a storable binding's text reads as another binding",
                context + u"\nwritten "_s + fuzz::escaped(text) + u"\nread "_s + describe(read));
    fuzz::check(read->toText() == text, "a binding read from its text is written differently",
                context + u"\nwritten "_s + fuzz::escaped(text));
}

void checkText(const QString& text) {
    const std::optional<KeyShortcut> read = KeyShortcut::fromText(text);
    const QString context = u"text "_s + fuzz::escaped(text) + u"\nread "_s + describe(read);
    if (read) {
        fuzz::check(read->isStorable(), "text reads to a binding that cannot be stored", context);
        checkRoundTrip(*read, context);
    }

    // As a settings file holds it, read at the next start.
    QFile::remove(settingsPath());
    QSettings(settingsPath(), QSettings::IniFormat).setValue(settingsKey, text);
    const QString stored = storedText();
    const std::optional<KeyShortcut> expected = heldFor(KeyShortcut::fromText(stored));
    const std::optional<KeyShortcut> held = startRegistry()->shortcut(name);
    fuzz::check(held == expected, "the registry does not hold what the stored text reads to",
                context + u"\nstored "_s + fuzz::escaped(stored) + u"\nheld "_s + describe(held));
}

KeyShortcut bindingOf(QByteArrayView input) {
    const auto byte = [&input](qsizetype i) { return i < input.size() ? quint8(input[i]) : quint8(0); };
    const int number = byte(1) | byte(2) << 8 | byte(3) << 16 | byte(4) << 24;
    const ModifierRoles roles = ModifierRoles::fromInt(byte(0) & 0x1f);
    static const QMetaEnum keys = QMetaEnum::fromType<Qt::Key>();
    switch (byte(0) >> 5) {
    case 0:
    case 1:
    case 2:
        return {Qt::Key(keys.value((number & 0xffff) % keys.keyCount())), roles};
    case 3:
    case 4:
    case 5:
        return {Qt::Key((number & 0xffffff) % 0x110000), roles};
    default:
        // Whatever a key event can carry next to its modifiers.
        return {Qt::Key(number & ~int(Qt::KeyboardModifierMask)), roles};
    }
}

void checkBinding(const KeyShortcut& shortcut) {
    const QString context = u"binding "_s + describe(shortcut);
    if (!shortcut.isStorable()) {
        fuzz::check(!KeyShortcut::fromText(shortcut.toText()), "an unstorable binding's text reads", context);
        return;
    }
    checkRoundTrip(shortcut, context);

    // Recorded in one run, read at the next start.
    QFile::remove(settingsPath());
    startRegistry()->setShortcut(name, shortcut);
    fuzz::check(storedText() == shortcut.toText(), "the settings file does not keep the binding's text",
                context + u"\nstored "_s + fuzz::escaped(storedText()));
    const std::optional<KeyShortcut> held = startRegistry()->shortcut(name);
    fuzz::check(held == heldFor(shortcut), "the next start does not hold the recorded binding",
                context + u"\nheld "_s + describe(held));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Lives until the process ends: Qt's own globals are gone by the time static objects die.
    new QCoreApplication(*argc, *argv);
    // A registry without a backend, and every refused text, would log at every input.
    QLoggingCategory::setFilterRules(u"wexo.shortcuts.warning=false"_s);
    // In memory where there is such a folder: the settings file is written at every input.
    QTemporaryDir made(QFileInfo(u"/dev/shm"_s).isWritable() ? u"/dev/shm/wexo-fuzz-XXXXXX"_s
                                                             : QDir::tempPath() + u"/wexo-fuzz-XXXXXX"_s);
    fuzz::check(made.isValid(), "no folder for the settings file");
    made.setAutoRemove(false);
    folder = made.path();
    static const std::string removed = folder.toStdString();
    std::atexit([] { std::filesystem::remove_all(removed); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(data, qsizetype(size));
    checkText(QString::fromUtf8(input));
    checkBinding(bindingOf(input));
    return 0;
}
