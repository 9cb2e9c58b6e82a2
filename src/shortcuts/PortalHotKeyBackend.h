#pragma once

#include "shortcuts/HotKeyBackend.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMap>
#include <QVariantMap>

#include <optional>

namespace wexo {

// Global shortcuts through the desktop portal's GlobalShortcuts interface, the way a Wayland
// session lets a program have them: one portal session, whose shortcuts (ids are the shortcut
// names, each with a description and its combination as preferred trigger) are bound again at
// every setGrabs. The desktop may ask the user and may choose other keys; its choice wins, and a
// press of whatever it bound arrives as Activated, reported as a press of the requested
// combination. Binding is asynchronous: setGrabs reports every hot key as grabbed once the
// request is on its way, and a refusal is logged.
class PortalHotKeyBackend : public HotKeyBackend {
    Q_OBJECT
public:
    explicit PortalHotKeyBackend(QDBusConnection bus = QDBusConnection::sessionBus(),
                                 QObject* parent = nullptr);
    ~PortalHotKeyBackend() override;

    // Whether the session bus has a portal that offers global shortcuts.
    static bool isAvailable(const QDBusConnection& bus = QDBusConnection::sessionBus());

    QList<GrabStatus> setGrabs(const QList<HotKey>& hotKeys) override;
    // The portal tells nothing of the layout: the key's own character, unshifted.
    std::optional<QString> keyCharacter(Qt::Key key) const override;

    // The combination in the portal's trigger notation ("LOGO+SHIFT+a"); none for a key without
    // a keyboard symbol name.
    static std::optional<QString> triggerText(const KeyShortcut& shortcut);

signals:
    // The desktop answered a bind request: the triggers it bound, by shortcut name (tests, logs).
    void bound(const QMap<QString, QString>& triggers);

private slots:
    void handleCreateResponse(uint response, const QVariantMap& results);
    void handleBindResponse(uint response, const QVariantMap& results);
    void handleActivated(const QDBusMessage& message);

private:
    void createSession();
    void bind();
    // Calls method with handle_token added to options (the last argument), and routes the
    // request's Response to slot.
    void request(const QString& method, QList<QVariant> arguments, QVariantMap options, const char* slot);

    QDBusConnection m_bus;
    QString m_sessionPath;
    QString m_requestPath;
    const char* m_requestSlot = nullptr;
    bool m_creating = false;
    QList<HotKey> m_hotKeys;
};

} // namespace wexo
