#pragma once

#include <QList>
#include <QWidget>

#include <functional>

class QLabel;

namespace wexo {

class RoundedButton;
class ShortcutManager;
class ShortcutPanel;
class ToggleSwitch;

// The main screen of the preferences: the four shortcuts as key caps, following the manager,
// the start-at-login switch in a row of the same style, then "Logout", "Preferences", "Quit" and
// the application's version.
class PreferencesHomeView : public QWidget {
    Q_OBJECT
public:
    // Shown for a shortcut without a binding.
    static inline const QString noShortcutText = QStringLiteral("\u2014");

    PreferencesHomeView(ShortcutManager& manager, std::function<void()> onPreferencesTapped,
                        QWidget* parent = nullptr);

    // "Version 1.2 (7)"; empty when the version or the build number is unknown.
    static QString versionText();

    const QList<ShortcutPanel*>& panels() const { return m_panels; }
    ToggleSwitch* startAtLoginSwitch() const { return m_startAtLoginSwitch; }

signals:
    // The "Logout" and "Quit" buttons; the window's owner acts on them.
    void logoutRequested();
    void quitRequested();

private:
    QWidget* makeStartAtLoginRow();
    void refresh();

    ShortcutManager& m_manager;
    std::function<void()> m_onPreferencesTapped;
    QList<ShortcutPanel*> m_panels;
    ToggleSwitch* m_startAtLoginSwitch = nullptr;
};

} // namespace wexo
