#include "NetworkAccess.h"

#include <QCoreApplication>

namespace wexo::NetworkAccess {

QNetworkAccessManager& shared()
{
    static auto* manager = [] {
        auto* m = new QNetworkAccessManager(QCoreApplication::instance());
        m->setTransferTimeout(int(defaultTransferTimeout.count()));
        return m;
    }();
    return *manager;
}

void setTransferTimeout(std::chrono::milliseconds timeout) { shared().setTransferTimeout(int(timeout.count())); }

} // namespace wexo::NetworkAccess
