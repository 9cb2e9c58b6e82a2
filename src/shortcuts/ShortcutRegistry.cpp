/*
 * Keeps the bindings of declared shortcut names, persists them as text in QSettings, and hands
 * them to a HotKeyBackend as global grabs. declare() loads a name's stored binding and
 * setShortcut() changes it; both end in regrab(). regrab() replaces every grab at once, records
 * each name's GrabStatus, and signals the names whose status changed. Backend presses come in
 * through dispatch() and leave as keyDown, which onKeyDown() filters per name. While a recorder is
 * active, setRecording() releases all grabs and regrab() does nothing until recording ends.
 */
#include "shortcuts/ShortcutRegistry.h"

#include "shortcuts/ShortcutsLog.h"

#include <QSettings>

using namespace Qt::StringLiterals;

namespace wexo {

// The category's default threshold is warnings, so debug messages stay silent unless the category
// is enabled.
Q_LOGGING_CATEGORY(lcShortcuts, "wexo.shortcuts", QtWarningMsg)

namespace {

QString settingsKey(const ShortcutName& name) {
    return QStringLiteral("shortcuts/") + name.identifier();
}

// Returns nullopt for a name without an entry, so "no status" and a real status compare as
// different.
std::optional<GrabStatus> statusIn(const QMap<ShortcutName, GrabStatus>& statuses, const ShortcutName& name) {
    const auto it = statuses.constFind(name);
    return it == statuses.cend() ? std::nullopt : std::optional(*it);
}

// English text for the log only. The recorder shows its own translated hints.
QString failureReason(GrabStatus status) {
    switch (status) {
    case GrabStatus::HeldByOtherClient:
        return u"another program holds it"_s;
    case GrabStatus::NoSuchKey:
        return u"the keyboard layout has no such key"_s;
    case GrabStatus::NoSuchModifier:
        return u"the keyboard has no such modifier"_s;
    case GrabStatus::Grabbed:
        break;
    }
    return {};
}

} // namespace

ShortcutRegistry::ShortcutRegistry(std::unique_ptr<QSettings> settings,
                                   std::unique_ptr<HotKeyBackend> backend, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_backend(std::move(backend)) {
    // Without a backend none of the connections below are made, so nothing is ever grabbed or
    // dispatched.
    if (!m_backend) {
        qCWarning(lcShortcuts) << "no global shortcut support on this platform; bindings will not fire";
        return;
    }
    connect(m_backend.get(), &HotKeyBackend::pressed, this, &ShortcutRegistry::dispatch);
    // A mapping change may change key codes, so grabs are taken again. A layout switch below only
    // renames keys and does not regrab.
    connect(m_backend.get(), &HotKeyBackend::keyboardMappingChanged, this, [this] {
        regrab();
        emit keyboardChanged();
    });
    connect(m_backend.get(), &HotKeyBackend::keyboardLayoutChanged, this, &ShortcutRegistry::keyboardChanged);
}

ShortcutRegistry::~ShortcutRegistry() = default;

std::optional<QString> ShortcutRegistry::keyCharacter(Qt::Key key) const {
    if (m_backend)
        return m_backend->keyCharacter(key);
    // The fallback treats the key value as a Unicode code point, e.g. Qt::Key_A (0x41) gives "A".
    // Control characters and Qt's special keys above 0x10ffff, such as Key_Escape, give none.
    if (key < 0x20 || key > 0x10ffff)
        return std::nullopt;
    const auto codePoint = char32_t(key);
    return QString::fromUcs4(&codePoint, 1);
}

void ShortcutRegistry::declare(const ShortcutName& name) {
    // Declaring a name twice does nothing, and a repeat call does not reread the settings.
    if (m_declared.contains(name))
        return;
    m_declared.append(name);
    if (const QVariant stored = m_settings->value(settingsKey(name)); stored.isValid()) {
        const std::optional<KeyShortcut> shortcut = KeyShortcut::fromText(stored.toString());
        // A rejected stored value is logged and left unbound in memory, but it is not removed from
        // the settings.
        if (!shortcut)
            qCWarning(lcShortcuts) << "ignoring unreadable binding" << stored.toString() << "of"
                                   << name.identifier();
        // Held the recorder's way: a stored plain key would be taken from every application.
        else if (!shortcut->isAllowedGlobally())
            qCWarning(lcShortcuts) << "ignoring binding" << stored.toString() << "of" << name.identifier()
                                   << "- it needs command, option or control";
        else
            m_bindings.insert(name, *shortcut);
    }
    // Every declare regrabs all declared bindings, not just the new one.
    regrab();
}

std::optional<KeyShortcut> ShortcutRegistry::shortcut(const ShortcutName& name) const {
    // Checked only in debug builds; a release build returns none for an undeclared name.
    Q_ASSERT(m_declared.contains(name));
    const auto it = m_bindings.constFind(name);
    return it == m_bindings.cend() ? std::nullopt : std::optional(*it);
}

void ShortcutRegistry::setShortcut(const ShortcutName& name, const std::optional<KeyShortcut>& shortcut) {
    Q_ASSERT(m_declared.contains(name));
    if (shortcut) {
        m_bindings.insert(name, *shortcut);
        m_settings->setValue(settingsKey(name), shortcut->toText());
    } else {
        m_bindings.remove(name);
        m_settings->remove(settingsKey(name));
    }
    // A write failure is only logged. The binding stays in memory and is still grabbed below.
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        qCWarning(lcShortcuts) << "could not store the binding of" << name.identifier();
    // The regrab comes before bindingChanged, so listeners already see the new grab status, and
    // grabStatusChanged may arrive first.
    regrab();
    emit bindingChanged(name);
}

std::optional<GrabStatus> ShortcutRegistry::grabStatus(const ShortcutName& name) const {
    return statusIn(m_status, name);
}

void ShortcutRegistry::onKeyDown(const ShortcutName& name, QObject* context, std::function<void()> handler) {
    // Tied to `context`: the connection ends when the context is destroyed, and the handler runs
    // in the context's thread.
    connect(this, &ShortcutRegistry::keyDown, context,
            [name, handler = std::move(handler)](const ShortcutName& pressed) {
                if (pressed == name)
                    handler();
            });
}

void ShortcutRegistry::trigger(const ShortcutName& name) {
    // Bypasses bindings and grab status entirely.
    emit keyDown(name);
}

void ShortcutRegistry::setRecording(bool recording) {
    // Repeated calls with the same value are ignored, so each start or stop regrabs at most once.
    if (!m_backend || recording == m_recording)
        return;
    m_recording = recording;
    // Released rather than ignored: an active grab would take the keyboard focus from the
    // recorder when its combination is pressed.
    if (recording)
        m_backend->setGrabs({});
    else
        regrab();
}

void ShortcutRegistry::regrab() {
    // Statuses stay as they were while a recorder listens; recording ends with a regrab.
    if (!m_backend || m_recording)
        return;
    // Parallel lists in declaration order, holding only bound names; the backend returns one
    // status per hot key in the same order.
    QList<ShortcutName> names;
    QList<KeyShortcut> shortcuts;
    QList<HotKey> hotKeys;
    for (const ShortcutName& name : std::as_const(m_declared)) {
        if (m_bindings.contains(name)) {
            names.append(name);
            shortcuts.append(m_bindings.value(name));
            hotKeys.append({name, m_bindings.value(name)});
        }
    }
    const QList<GrabStatus> statuses = m_backend->setGrabs(hotKeys);

    // std::exchange empties m_status and keeps the old map for the comparison below.
    const QMap<ShortcutName, GrabStatus> previous = std::exchange(m_status, {});
    QMap<ShortcutName, QString> failures;
    for (qsizetype i = 0; i < names.size(); ++i) {
        m_status.insert(names[i], statuses[i]);
        if (statuses[i] != GrabStatus::Grabbed)
            failures.insert(names[i],
                            u"global shortcut %1 %2 is not active: %3"_s.arg(
                                names[i].identifier(), shortcuts[i].toText(), failureReason(statuses[i])));
    }
    for (const ShortcutName& name : std::as_const(m_declared)) {
        // Each failure is logged once, not again at every regrab.
        if (failures.contains(name) && failures.value(name) != m_failures.value(name))
            qCWarning(lcShortcuts).noquote() << failures.value(name);
        // Also fires when a status appears or disappears, e.g. unbinding a grabbed name goes from
        // Grabbed to none.
        if (statusIn(previous, name) != statusIn(m_status, name))
            emit grabStatusChanged(name);
    }
    // A failure that has cleared drops out, so if it comes back it is logged again.
    m_failures = failures;
}

void ShortcutRegistry::dispatch(const KeyShortcut& pressed) {
    // Only names whose last grab succeeded are matched. Every such name bound to the pressed
    // combination gets keyDown.
    for (const ShortcutName& name : std::as_const(m_declared)) {
        if (m_status.value(name) == GrabStatus::Grabbed && m_bindings.value(name) == pressed)
            emit keyDown(name);
    }
}

} // namespace wexo
