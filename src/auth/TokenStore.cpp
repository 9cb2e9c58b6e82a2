/*
 * Implements the token store on the blocking SecretService client. Each call builds its own
 * SecretService, finds the account's items by two attributes, and reads the secret's bytes as
 * UTF-8 text. Errors go through failed(), which logs only the first one in the process, across
 * threads. Saving first deletes the account's items and then stores a new one. The availability
 * probe writes, reads back and deletes an account of its own.
 */
#include "TokenStore.h"

#include "SecretService.h"
#include "core/TokenPayload.h"

#include <QLoggingCategory>
#include <QStringDecoder>
#include <QStringList>

#include <atomic>

namespace wexo {

namespace {

// With QtWarningMsg as the default level, only warnings and worse are shown unless the rules are
// changed.
Q_LOGGING_CATEGORY(lcAuth, "wexo.auth", QtWarningMsg)

const QString probeAccount = QStringLiteral("wexo.keyringProbe");

// The item's attributes: the schema's name, as other Secret Service clients mark it, and the account.
SecretService::Attributes attributesOf(const QString& account) {
    return {{QStringLiteral("xdg:schema"), QStringLiteral("app.wexo.Token")},
            {QStringLiteral("account"), account}};
}

// True when the keyring failed; the first failure is logged.
bool failed(const SecretService& keyring) {
    if (!keyring.error().isValid())
        return false;
    // exchange returns the previous value, so only the first thread to find a failure logs it.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
        qCWarning(lcAuth) << "The Secret Service is not usable; sign-in cannot be kept:"
                          << keyring.error().message();
    return true;
}

// A secret stored as text; anything else reads as none.
std::optional<QString> text(const QByteArray& secret) {
    // Bytes that are not valid UTF-8 give none rather than text with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString value = decoder(secret);
    if (decoder.hasError())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<QString> readKeychainValue(const QString& account) {
    SecretService keyring;
    const std::optional<SecretService::Found> found = keyring.searchItems(attributesOf(account));
    if (failed(keyring) || !found)
        return std::nullopt;
    QList<QDBusObjectPath> items = found->unlocked;
    // Only when nothing is unlocked: just the first locked item is unlocked, and the service may
    // prompt the user for it.
    if (items.isEmpty() && !found->locked.isEmpty()) {
        const std::optional<QList<QDBusObjectPath>> unlocked = keyring.unlock({found->locked.first()});
        if (failed(keyring) || !unlocked)
            return std::nullopt;
        items = *unlocked;
    }
    if (items.isEmpty())
        return std::nullopt;
    // When several items match, the first one is used.
    const std::optional<QByteArray> secret = keyring.secret(items.first());
    if (failed(keyring) || !secret)
        return std::nullopt;
    return text(*secret);
}

std::optional<std::optional<QString>> peekKeychainValue(const QString& account) {
    // A locked item is left locked: unlocking may ask the user.
    SecretService keyring;
    // failed() is never called here, so nothing is logged; readKeychainValue reports the failure
    // later.
    const std::optional<SecretService::Found> found = keyring.searchItems(attributesOf(account));
    if (!found)
        return std::nullopt;
    if (found->unlocked.isEmpty())
        return found->locked.isEmpty() ? std::optional<std::optional<QString>>(std::in_place) : std::nullopt;
    const std::optional<QByteArray> secret = keyring.secret(found->unlocked.first());
    if (!secret)
        return std::nullopt;
    // Text stored as readKeychainValue reads it; anything else is left to that.
    if (const std::optional<QString> value = text(*secret))
        return value;
    // A secret that is not valid UTF-8 gives nothing at all.
    return std::nullopt;
}

void saveKeychainValue(const QString& value, const QString& account) {
    // Removes every earlier item of the account, locked ones included, before storing.
    deleteKeychainValue(account);
    SecretService keyring;
    QByteArray secret = value.toUtf8();
    keyring.storeItem(QStringLiteral("Wexo ") + account, attributesOf(account), secret);
    failed(keyring);
    // The UTF-8 copy of the token is overwritten with zeros once it has been handed to the
    // service.
    secret.fill('\0');
}

void deleteKeychainValue(const QString& account) {
    SecretService keyring;
    const std::optional<SecretService::Found> found = keyring.searchItems(attributesOf(account));
    if (failed(keyring) || !found)
        return;
    // Locked items are deleted too. The loop stops at the first failed deletion, which failed()
    // then logs.
    for (const QDBusObjectPath& item : found->unlocked + found->locked) {
        if (!keyring.deleteItem(item))
            break;
    }
    failed(keyring);
}

std::optional<QString> userIdFromToken() {
    const std::optional<QString> token = readKeychainValue(QStringLiteral("accessToken"));
    return token ? userIdFromToken(*token) : std::nullopt;
}

std::optional<QString> userIdFromToken(const QString& token) {
    // A token with fewer than two dot-separated parts gives none. Its second part is the payload.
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
    // Any failure makes readKeychainValue give none, which does not equal the probe, so the answer
    // is false. The probe item is deleted either way.
    const bool available = readKeychainValue(probeAccount) == probe;
    deleteKeychainValue(probeAccount);
    return available;
}

} // namespace wexo
