#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

class QEventLoop;
class QNetworkReply;

namespace wexo {

// Queues usage events and uploads them in batches. Without a token nothing leaves the machine.
// tracked() fires on the main thread for every event handed to track(), sent or not.
// Every public operation may be called from any thread; the work runs on the client's thread.
class AnalyticsClient : public QObject {
    Q_OBJECT
public:
    // Events kept while the service cannot be reached; the oldest go first past this.
    static constexpr int maxQueuedEvents = 1000;

    static AnalyticsClient& shared();
    explicit AnalyticsClient(QObject* parent = nullptr);

    void initialize(const QString& token, int flushIntervalSeconds, const QUrl& serverUrl);
    void track(const QString& event, const QVariantMap& properties);
    void identify(const QString& userId);
    void setProfileProperties(const QVariantMap& properties);
    void reset();
    // Uploads what is queued now instead of at the next interval.
    void flush();

    // The id later events are sent under: the identified user, else the anonymous id.
    QString distinctId() const;
    // Whether a property value can be carried: text, numbers, booleans, dates, URLs, UUIDs,
    // null, and lists or maps of these.
    static bool canCarry(const QVariant& value);

signals:
    void tracked(const QString& event, const QVariantMap& properties);

private:
    void enqueue(QJsonObject item);
    void onUploadFinished(QNetworkReply* reply);
    void flushBeforeQuit();
    bool canSend() const;

    QString m_token;
    QUrl m_serverUrl;
    QTimer m_flushTimer;
    QList<QJsonObject> m_queue;
    QList<QJsonObject> m_inFlight;
    QPointer<QNetworkReply> m_upload;
    bool m_flushAgain = false;
    QEventLoop* m_quitLoop = nullptr;
};

} // namespace wexo
