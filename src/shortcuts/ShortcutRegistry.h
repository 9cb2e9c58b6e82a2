#pragma once

#include "shortcuts/HotKeyBackend.h"
#include "shortcuts/KeyShortcut.h"
#include "shortcuts/ShortcutName.h"

#include <QList>
#include <QMap>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace wexo {

// The bindings of the named global shortcuts: stored as readable text in the settings under
// "shortcuts/<name>", and held by the window system while the name is declared. Handlers run
// on the main thread each time a bound combination is pressed, whichever window has the focus.
class ShortcutRegistry : public QObject {
    Q_OBJECT
public:
    // Without a backend, bindings are stored but never fire.
    ShortcutRegistry(std::unique_ptr<QSettings> settings, std::unique_ptr<HotKeyBackend> backend,
                     QObject* parent = nullptr);
    ~ShortcutRegistry() override;

    // Whether the window system takes global shortcuts at all; without, the desktop's own keyboard
    // settings bind `wexo --action` commands instead.
    bool hasBackend() const { return m_backend != nullptr; }

    // Reads the name's stored binding and takes it as a global shortcut. The other operations
    // address declared names only.
    void declare(const ShortcutName& name);
    // The stored binding; none when nothing is stored for the name.
    std::optional<KeyShortcut> shortcut(const ShortcutName& name) const;
    // Stores the binding (none removes the stored value) and takes the new combination at once.
    void setShortcut(const ShortcutName& name, const std::optional<KeyShortcut>& shortcut);
    // How the window system took the name's binding; none when nothing is bound or there is
    // no backend.
    std::optional<GrabStatus> grabStatus(const ShortcutName& name) const;

    // The character the layout in use gives for the key, unshifted; without a backend the key's
    // own character. None when the keyboard has no such key.
    std::optional<QString> keyCharacter(Qt::Key key) const;

    // Runs `handler` on every press of the name's combination while `context` exists.
    void onKeyDown(const ShortcutName& name, QObject* context, std::function<void()> handler);
    // Runs the name's handlers as a press of its combination would (`wexo --action`), bound or not.
    void trigger(const ShortcutName& name);
    // While a recorder listens no combination is held, so that every press reaches the recorder.
    void setRecording(bool recording);

signals:
    // After setShortcut stored a new binding for the name.
    void bindingChanged(const wexo::ShortcutName& name);
    void keyDown(const wexo::ShortcutName& name);
    void grabStatusChanged(const wexo::ShortcutName& name);
    // The keyboard mapping or the layout in use changed, and with it the keys' names.
    void keyboardChanged();

private:
    void regrab();
    void dispatch(const KeyShortcut& pressed);

    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<HotKeyBackend> m_backend;
    QList<ShortcutName> m_declared;
    // The stored binding of each declared name that has one.
    QMap<ShortcutName, KeyShortcut> m_bindings;
    // How the window system took each binding at the last regrab.
    QMap<ShortcutName, GrabStatus> m_status;
    // The failures logged at the last regrab.
    QMap<ShortcutName, QString> m_failures;
    bool m_recording = false;
};

} // namespace wexo
