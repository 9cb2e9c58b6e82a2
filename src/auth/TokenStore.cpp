// glib's headers name struct members "signals", which Qt defines as a keyword: include them first.
#include <libsecret/secret.h>

#include "TokenStore.h"

#include "core/TokenPayload.h"

#include <QLoggingCategory>
#include <QStringList>

#include <atomic>

namespace wexo {

namespace {

Q_LOGGING_CATEGORY(lcAuth, "wexo.auth", QtWarningMsg)

const SecretSchema* tokenSchema() {
    static const SecretSchema schema = {
        "app.wexo.Token",
        SECRET_SCHEMA_NONE,
        {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

const QString probeAccount = QStringLiteral("wexo.keyringProbe");

// Takes ownership of error; true when there was one. The first failure is logged.
bool failed(GError* error) {
    if (!error)
        return false;
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
        qCWarning(lcAuth) << "The Secret Service is not usable; sign-in cannot be kept:" << error->message;
    g_error_free(error);
    return true;
}

} // namespace

std::optional<QString> readKeychainValue(const QString& account) {
    GError* error = nullptr;
    const QByteArray accountUtf8 = account.toUtf8();
    gchar* secret = secret_password_lookup_sync(tokenSchema(), nullptr, &error, "account",
                                                accountUtf8.constData(), nullptr);
    if (failed(error) || !secret)
        return std::nullopt;
    std::optional<QString> value;
    if (g_utf8_validate(secret, -1, nullptr))
        value = QString::fromUtf8(secret);
    secret_password_free(secret);
    return value;
}

std::optional<std::optional<QString>> peekKeychainValue(const QString& account) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    const QByteArray accountUtf8 = account.toUtf8();
    GHashTable* attributes =
        secret_attributes_build(tokenSchema(), "account", accountUtf8.constData(), nullptr);
    // Without SECRET_SEARCH_UNLOCK a locked item is found but left locked, with no prompt.
    GList* items = secret_service_search_sync(service, tokenSchema(), attributes, SECRET_SEARCH_LOAD_SECRETS,
                                              nullptr, &error);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    std::optional<std::optional<QString>> result;
    if (!items) {
        result.emplace();
    } else if (SecretItem* item = SECRET_ITEM(items->data); !secret_item_get_locked(item)) {
        if (SecretValue* secret = secret_item_get_secret(item)) {
            // Text stored as readKeychainValue reads it; anything else is left to that.
            if (const gchar* text = secret_value_get_text(secret); text && g_utf8_validate(text, -1, nullptr))
                result.emplace(QString::fromUtf8(text));
            secret_value_unref(secret);
        }
    }
    g_list_free_full(items, g_object_unref);
    return result;
}

void saveKeychainValue(const QString& value, const QString& account) {
    const QByteArray accountUtf8 = account.toUtf8();
    deleteKeychainValue(account);
    GError* error = nullptr;
    const QByteArray label = "Wexo " + accountUtf8;
    QByteArray secret = value.toUtf8();
    secret_password_store_sync(tokenSchema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                               secret.constData(), nullptr, &error, "account", accountUtf8.constData(),
                               nullptr);
    failed(error);
    secret.fill('\0');
}

void deleteKeychainValue(const QString& account) {
    GError* error = nullptr;
    const QByteArray accountUtf8 = account.toUtf8();
    secret_password_clear_sync(tokenSchema(), nullptr, &error, "account", accountUtf8.constData(), nullptr);
    failed(error);
}

std::optional<QString> userIdFromToken() {
    const std::optional<QString> token = readKeychainValue(QStringLiteral("accessToken"));
    return token ? userIdFromToken(*token) : std::nullopt;
}

std::optional<QString> userIdFromToken(const QString& token) {
    const QStringList parts = token.split(u'.');
    if (parts.size() < 2)
        return std::nullopt;
    const std::optional<QJsonObject> claims = decodeTokenPayload(parts[1]);
    if (!claims || !claims->value(QStringLiteral("sub")).isString())
        return std::nullopt;
    return claims->value(QStringLiteral("sub")).toString();
}

bool isKeychainAvailable() {
    const QString probe = QStringLiteral("probe");
    saveKeychainValue(probe, probeAccount);
    const bool available = readKeychainValue(probeAccount) == probe;
    deleteKeychainValue(probeAccount);
    return available;
}

} // namespace wexo
