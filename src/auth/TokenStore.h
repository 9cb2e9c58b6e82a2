#pragma once

#include <QString>

#include <optional>

namespace wexo {

// The signed-in user's tokens, one Secret Service item per account ("accessToken",
// "refreshToken") in the default collection. Callable from any thread; every call goes to the
// Secret Service. When it cannot be reached, reads return none and writes are dropped, and the
// condition is logged once (category "wexo.auth"). Token values are never logged.

std::optional<QString> readKeychainValue(const QString& account);
// The account's value as far as the keyring tells it without asking the user anything: none
// inside when there is no such item; nothing at all when it is locked, or the keyring cannot be
// reached or answers something else (readKeychainValue then tells, and reports the failure).
std::optional<std::optional<QString>> peekKeychainValue(const QString& account);
// Replaces the account's item by one holding the value.
void saveKeychainValue(const QString& value, const QString& account);
void deleteKeychainValue(const QString& account);
// The "sub" claim of the stored access token.
std::optional<QString> userIdFromToken();
// The "sub" claim of a token's payload, when it is text. The token is not verified.
std::optional<QString> userIdFromToken(const QString& token);
// Whether an item can really be stored and read back (probed under an account of its own).
bool isKeychainAvailable();

} // namespace wexo
