#include "shortcuts/ShortcutRegistry.h"

#include "shortcuts/ShortcutsLog.h"
#include "shortcuts/X11HotKeyBackend.h"

#include <QSettings>

namespace wexo {

Q_LOGGING_CATEGORY(lcShortcuts, "wexo.shortcuts")

namespace {

QString settingsKey(const ShortcutName& name) {
    return QStringLiteral("shortcuts/") + name.identifier();
}

std::optional<GrabStatus> statusIn(const QMap<ShortcutName, GrabStatus>& statuses, const ShortcutName& name) {
    const auto it = statuses.constFind(name);
    return it == statuses.cend() ? std::nullopt : std::optional(*it);
}

} // namespace

ShortcutRegistry& ShortcutRegistry::shared() {
    static auto* registry =
        new ShortcutRegistry(std::make_unique<QSettings>(QStringLiteral("Wexo"), QStringLiteral("Wexo")),
                             X11HotKeyBackend::create());
    return *registry;
}

ShortcutRegistry::ShortcutRegistry(std::unique_ptr<QSettings> settings,
                                   std::unique_ptr<HotKeyBackend> backend, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_backend(std::move(backend)) {
    if (!m_backend) {
        qCWarning(lcShortcuts) << "no global shortcut support on this platform; bindings will not fire";
        return;
    }
    connect(m_backend.get(), &HotKeyBackend::pressed, this, &ShortcutRegistry::dispatch);
    connect(m_backend.get(), &HotKeyBackend::keyboardMappingChanged, this, &ShortcutRegistry::regrab);
}

ShortcutRegistry::~ShortcutRegistry() = default;

void ShortcutRegistry::declare(const ShortcutName& name) {
    if (m_declared.contains(name))
        return;
    m_declared.append(name);
    regrab();
}

std::optional<KeyShortcut> ShortcutRegistry::shortcut(const ShortcutName& name) const {
    const QVariant stored = m_settings->value(settingsKey(name));
    if (!stored.isValid())
        return std::nullopt;
    std::optional<KeyShortcut> shortcut = KeyShortcut::fromText(stored.toString());
    if (!shortcut)
        qCWarning(lcShortcuts) << "ignoring unreadable binding" << stored.toString() << "of"
                               << name.identifier();
    return shortcut;
}

void ShortcutRegistry::setShortcut(const ShortcutName& name, const std::optional<KeyShortcut>& shortcut) {
    if (shortcut)
        m_settings->setValue(settingsKey(name), shortcut->toText());
    else
        m_settings->remove(settingsKey(name));
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        qCWarning(lcShortcuts) << "could not store the binding of" << name.identifier();
    regrab();
    emit bindingChanged(name);
}

std::optional<GrabStatus> ShortcutRegistry::grabStatus(const ShortcutName& name) const {
    return statusIn(m_status, name);
}

void ShortcutRegistry::onKeyDown(const ShortcutName& name, QObject* context, std::function<void()> handler) {
    connect(this, &ShortcutRegistry::keyDown, context,
            [name, handler = std::move(handler)](const ShortcutName& pressed) {
                if (pressed == name)
                    handler();
            });
}

void ShortcutRegistry::setRecording(bool recording) {
    if (m_backend)
        m_backend->setSuspended(recording);
}

void ShortcutRegistry::regrab() {
    if (!m_backend)
        return;
    QList<ShortcutName> names;
    QList<KeyShortcut> shortcuts;
    for (const ShortcutName& name : std::as_const(m_declared)) {
        if (const std::optional<KeyShortcut> bound = shortcut(name)) {
            names.append(name);
            shortcuts.append(*bound);
        }
    }
    const QList<GrabStatus> statuses = m_backend->setGrabs(shortcuts);

    const QMap<ShortcutName, GrabStatus> previous = std::exchange(m_status, {});
    m_bound.clear();
    for (qsizetype i = 0; i < names.size(); ++i) {
        m_status.insert(names[i], statuses[i]);
        if (statuses[i] == GrabStatus::Grabbed)
            m_bound.insert(names[i], shortcuts[i]);
        else
            qCWarning(lcShortcuts).noquote()
                << "global shortcut" << names[i].identifier() << shortcuts[i].toText() << "is not active:"
                << (statuses[i] == GrabStatus::HeldByOtherClient ? "another program holds it"
                    : statuses[i] == GrabStatus::NoSuchKey       ? "the keyboard layout has no such key"
                                                                 : "the keyboard has no such modifier");
    }
    for (const ShortcutName& name : std::as_const(m_declared)) {
        if (statusIn(previous, name) != statusIn(m_status, name))
            emit grabStatusChanged(name);
    }
}

void ShortcutRegistry::dispatch(const KeyShortcut& pressed) {
    for (const ShortcutName& name : std::as_const(m_declared)) {
        if (m_bound.contains(name) && m_bound.value(name) == pressed)
            emit keyDown(name);
    }
}

} // namespace wexo
