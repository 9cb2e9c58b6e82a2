#include "NetworkAccess.h"

#include "BuildConfig.h"

#include <QLoggingCategory>

namespace wexo::NetworkAccess {

namespace {

Q_LOGGING_CATEGORY(lcNetwork, "wexo.network", QtWarningMsg)

// Refuses, before any connection is made, every request that would carry tokens or usage data in
// the clear: only https, or plain http to this machine, leaves the application.
class ServiceAccessManager : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override {
        if (BuildConfig::isAllowedServiceUrl(request.url()))
            return QNetworkAccessManager::createRequest(op, request, data);
        qCWarning(lcNetwork) << "refused a request to" << request.url().host() << "over"
                             << request.url().scheme() << "(only https leaves this machine)";
        // An empty address makes the reply fail at once as an unknown protocol.
        QNetworkRequest refused(request);
        refused.setUrl(QUrl());
        return QNetworkAccessManager::createRequest(op, refused, data);
    }
};

} // namespace

QNetworkAccessManager& shared() {
    static auto* manager = [] {
        // Never destroyed, like the other process-wide services: tearing it down at exit would race
        // its HTTP thread while the last upload finishes.
        auto* m = new ServiceAccessManager;
        m->setTransferTimeout(int(defaultTransferTimeout.count()));
        return m;
    }();
    return *manager;
}

void setTransferTimeout(std::chrono::milliseconds timeout) {
    shared().setTransferTimeout(int(timeout.count()));
}

} // namespace wexo::NetworkAccess
