#pragma once

#include <QObject>
#include <QString>

namespace wexo {

// Whether Wexo starts with the desktop session: an entry in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart/wexo.desktop). On by default once the user has signed in; the
// user's own choice is kept in the settings and wins at later sign-ins; signing out removes the
// entry, since a signed-out Wexo has nothing to do at login. An entry that cannot be written
// leaves isEnabled false, which the switch then shows. Main thread only.
class StartAtLogin : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
public:
    StartAtLogin(QString autostartFolder, QString executable, QObject* parent = nullptr);

    QString entryPath() const;
    // The entry exists and no desktop setting turned it off.
    bool isEnabled() const;

    // The user's choice in the preferences: remembered, and applied at once.
    void setEnabled(bool enabled);
    // The user's choice, or on when there is none yet.
    void signedIn();
    void signedOut();

signals:
    void isEnabledChanged();

private:
    void apply(bool enabled);
    QString entryText() const;

    QString m_folder;
    QString m_executable;
};

} // namespace wexo
