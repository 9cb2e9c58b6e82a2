#pragma once

#include <QNetworkAccessManager>

#include <chrono>

namespace wexo {

// The one HTTP client every request of the application goes through.
namespace NetworkAccess {

// The transfer timeout of every request unless a test shortens it.
inline constexpr std::chrono::milliseconds defaultTransferTimeout = std::chrono::seconds(60);

// The shared manager, made on first use on the main thread; its transfer timeout is set.
QNetworkAccessManager& shared();

// Tests shorten the timeout to meet it in seconds rather than a minute.
void setTransferTimeout(std::chrono::milliseconds timeout);

} // namespace NetworkAccess

} // namespace wexo
