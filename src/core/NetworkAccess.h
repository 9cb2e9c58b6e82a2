#pragma once

#include <QByteArrayView>
#include <QNetworkAccessManager>

#include <chrono>

namespace wexo {

// The one HTTP client every request of the application goes through. It follows no redirect
// and refuses, before connecting, every request that would leave this machine without https
// or whose header values hold control characters.
namespace NetworkAccess {

// The transfer timeout of every request unless a test shortens it.
inline constexpr std::chrono::milliseconds defaultTransferTimeout = std::chrono::seconds(60);

// The shared manager, made on first use on the main thread; its transfer timeout is set.
QNetworkAccessManager& shared();

// Tests shorten the timeout to meet it in seconds rather than a minute.
void setTransferTimeout(std::chrono::milliseconds timeout);

// Whether a header value is free of control characters (CR, LF, NUL, TAB, DEL, ...), which
// would end the header early or start another one.
bool isSafeHeaderValue(QByteArrayView value);

} // namespace NetworkAccess

} // namespace wexo
