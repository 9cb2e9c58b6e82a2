#pragma once

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <QObject>

#include <functional>
#include <optional>

namespace wexo {

// A blocking client of the desktop's Secret Service (org.freedesktop.secrets) on the session
// bus, with the calls the token store needs. Secrets travel in a "plain" session: they cross
// only the user's own session bus, from which any program of the user could ask the service for
// them anyway. A call that needs the user's consent (unlocking, making the default collection)
// waits for the service's prompt in an event loop of its own, so it needs the application
// object. A failed call answers none and sets error().
class SecretService : public QObject {
    Q_OBJECT
public:
    using Attributes = QMap<QString, QString>;
    struct Found {
        QList<QDBusObjectPath> unlocked;
        QList<QDBusObjectPath> locked;
    };

    SecretService();

    const QDBusError& error() const { return m_error; }

    std::optional<Found> searchItems(const Attributes& attributes);
    // Asks the user where the service needs to. The objects that are unlocked now.
    std::optional<QList<QDBusObjectPath>> unlock(const QList<QDBusObjectPath>& objects);
    std::optional<QByteArray> secret(const QDBusObjectPath& item);
    // Adds an item to the default collection, replacing one with the same attributes. The
    // collection is made when there is none and unlocked when it is locked; both may ask the user.
    bool storeItem(const QString& label, const Attributes& attributes, const QByteArray& value);
    bool deleteItem(const QDBusObjectPath& item);

signals:
    void promptAnswered();

private slots:
    void promptCompleted(bool dismissed, const QDBusVariant& result);

private:
    // The reply's arguments; none (and error() set) when the call failed.
    std::optional<QList<QVariant>> call(const QString& path, const QString& interface, const QString& method,
                                        const QList<QVariant>& arguments = {});
    // A call whose arguments carry the secrets' session, opened first when there is none.
    std::optional<QList<QVariant>>
    callInSession(const QString& path, const QString& interface, const QString& method,
                  const std::function<QList<QVariant>(const QDBusObjectPath& session)>& arguments);
    // The collection the alias "default" names, made when there is none.
    std::optional<QDBusObjectPath> defaultCollection();
    bool createItem(const QDBusObjectPath& collection, const QString& label, const Attributes& attributes,
                    const QByteArray& value);
    // Shows the prompt at path and waits for it. Its result: nothing at all
    // when the prompt failed, an invalid value when the user dismissed it.
    std::optional<QVariant> prompt(const QDBusObjectPath& path);
    // Shows the prompt when the service asked for one ("/" is none); false when it failed or the
    // user dismissed it.
    bool promptIfAsked(const QDBusObjectPath& path);

    QDBusConnection m_bus;
    QDBusError m_error;
    std::optional<QVariant> m_promptResult;
};

} // namespace wexo
