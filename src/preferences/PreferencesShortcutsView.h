#pragma once

#include <QList>
#include <QWidget>

#include <functional>

namespace wexo {

class ShortcutManager;
class ShortcutRecorder;

// The shortcuts screen of the preferences: a back button, one recorder per shortcut and
// "Reset to default". Where the desktop lets no program take global shortcuts, the screen names
// the `wexo --action` command of each shortcut instead, to bind in the desktop's keyboard settings.
class PreferencesShortcutsView : public QWidget {
    Q_OBJECT
public:
    PreferencesShortcutsView(ShortcutManager& manager, std::function<void()> onBack,
                             QWidget* parent = nullptr);

    // Binds the four defaults again, in the registry and in the manager; every name whose
    // binding changes sends "Keyboard Shortcut Changed".
    void resetToDefaults();

    const QList<ShortcutRecorder*>& recorders() const { return m_recorders; }

private:
    QWidget* makeRecorders(QWidget* content);
    QWidget* makeActionCommands(QWidget* content);

    ShortcutManager& m_manager;
    QList<ShortcutRecorder*> m_recorders;
};

} // namespace wexo
