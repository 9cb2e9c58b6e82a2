#pragma once

#include <QString>
#include <QUrl>

// Values fixed when the application is configured (CMake cache variables; see src/core/CMakeLists.txt).
namespace wexo::BuildConfig {

QUrl relayUrl();
QUrl portalUrl();
QUrl analyticsUrl();
QString analyticsToken(); // empty: no usage events are sent
QString crashDsn();       // empty: crash reporting is off
QString version();
QString buildNumber();

// Whether the URL names this machine: localhost or a loopback address.
bool isLoopbackHost(const QUrl& url);
// Whether the application may talk to this address: https, or plain http to a loopback host.
bool isAllowedServiceUrl(const QUrl& url);

} // namespace wexo::BuildConfig
