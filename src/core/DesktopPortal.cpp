/*
 * Builds the handle token and the Request object path the desktop portal derives from it.
 */
#include "DesktopPortal.h"

#include <QRandomGenerator>

namespace wexo::DesktopPortal {

QString handleToken() {
    return QStringLiteral("wexo%1").arg(QRandomGenerator::global()->generate());
}

QString requestPath(const QDBusConnection& bus, const QString& handleToken) {
    // A unique bus name such as ":1.42" becomes "1_42".
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, handleToken);
}

} // namespace wexo::DesktopPortal
