#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

namespace wexo {

// Error reports and the breadcrumb trail that leads to them. Disabled (nothing written or
// sent) until started with a DSN; the signals fire either way, on the calling thread.
// Events are sent from the reporter's (main) thread.
class CrashReporter : public QObject {
    Q_OBJECT
public:
    enum class Level { Debug, Info, Warning, Error, Fatal };
    Q_ENUM(Level)

    // Breadcrumbs kept; older ones are forgotten.
    static constexpr int maxBreadcrumbs = 100;

    static CrashReporter& shared();

    // Enables reporting to the DSN's endpoint, arms the fatal-signal handler and sends the
    // reports that crashed runs left behind. An empty or unusable DSN disables reporting.
    // sendDefaultPii adds the signed-in user's id to every event.
    void start(const QString& dsn, bool sendDefaultPii);
    // Sends one error event: its type (e.g. "ScreenshotPromptError.missingAPIKey") and
    // description, with the breadcrumbs recorded so far.
    void capture(const QString& errorType, const QString& description);
    void addBreadcrumb(Level level, const QString& category);

    // The endpoint events go to for a DSN "scheme://key@host[:port][/prefix]/projectId", with
    // the key that authenticates the upload; an empty URL when the DSN is unusable.
    struct Endpoint {
        QUrl url;
        QString key;
    };
    static Endpoint endpointForDsn(const QString& dsn);
    // Where fatal-signal reports wait for the next start.
    static QString pendingReportFolder();

signals:
    void errorCaptured(const QString& errorType, const QString& description);
    void breadcrumbAdded(wexo::CrashReporter::Level level, const QString& category);

private:
    struct Breadcrumb {
        QDateTime timestamp;
        Level level;
        QString category;
    };

    CrashReporter() = default;
    void sendPendingReports();
    void post(const QJsonObject& event, const QString& pendingReportPath = {});
    QJsonObject baseEvent() const;

    Endpoint m_endpoint;
    bool m_sendDefaultPii = false;
    QList<Breadcrumb> m_breadcrumbs;
};

} // namespace wexo
