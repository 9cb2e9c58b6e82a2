#include "NetworkAccess.h"

#include "BuildConfig.h"

#include <QLoggingCategory>

#include <algorithm>

namespace wexo::NetworkAccess {

namespace {

Q_LOGGING_CATEGORY(lcNetwork, "wexo.network", QtWarningMsg)

// Refuses, before any connection is made, every request that would carry tokens or usage data in
// the clear: only https, or plain http to this machine, leaves the application. Redirects are
// never followed, so no hop reaches an address that was not checked, and no token or question
// is sent again to wherever a server points.
class ServiceAccessManager : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override {
        QNetworkRequest checked(request);
        checked.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (!BuildConfig::isAllowedServiceUrl(request.url())) {
            qCWarning(lcNetwork) << "refused a request to" << request.url().host() << "over"
                                 << request.url().scheme() << "(only https leaves this machine)";
            return refuse(op, checked, data);
        }
        for (const QByteArray& name : request.rawHeaderList()) {
            if (!isSafeHeaderValue(request.rawHeader(name))) {
                qCWarning(lcNetwork) << "refused a request whose header" << name
                                     << "holds a control character";
                return refuse(op, checked, data);
            }
        }
        return QNetworkAccessManager::createRequest(op, checked, data);
    }

private:
    QNetworkReply* refuse(Operation op, QNetworkRequest request, QIODevice* data) {
        // An empty address makes the reply fail at once as an unknown protocol.
        request.setUrl(QUrl());
        return QNetworkAccessManager::createRequest(op, request, data);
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

bool isSafeHeaderValue(QByteArrayView value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

} // namespace wexo::NetworkAccess
