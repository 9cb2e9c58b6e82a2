#pragma once

#include <QDBusConnection>
#include <QString>

namespace wexo::DesktopPortal {

inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// A fresh handle_token for one request.
QString handleToken();
// The path of the Request object the portal makes for handleToken: known before the call, so the
// Response cannot arrive before the caller listens.
QString requestPath(const QDBusConnection& bus, const QString& handleToken);

} // namespace wexo::DesktopPortal
