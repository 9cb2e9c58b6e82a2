#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace wexo {

// Queues usage events and uploads them in batches. Without a token nothing leaves the machine.
// tracked() fires on the main thread for every event handed to track(), sent or not.
class AnalyticsClient : public QObject {
    Q_OBJECT
public:
    static AnalyticsClient& shared();

    void initialize(const QString& token, int flushIntervalSeconds, const QUrl& serverUrl);
    void track(const QString& event, const QVariantMap& properties);
    void identify(const QString& userId);
    void setProfileProperties(const QVariantMap& properties);
    void reset();

signals:
    void tracked(const QString& event, const QVariantMap& properties);
};

} // namespace wexo
