#pragma once

#include "core/CrashUploader.h"
#include "core/FatalSignalWriter.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace wexo {

// Error reports and the breadcrumb trail that leads to them: captured errors are sent as events
// at once, a fatal signal leaves a report file that is sent at the next start. Disabled (nothing
// written or sent) until started with a DSN; the signals fire either way, on the calling thread.
// Events are sent from the reporter's (main) thread.
class CrashReporter : public QObject {
    Q_OBJECT
public:
    enum class Level { Debug, Info, Warning, Error, Fatal };
    Q_ENUM(Level)

    // Breadcrumbs kept; older ones are forgotten.
    static constexpr int maxBreadcrumbs = FatalSignalWriter::maxLines;

    static CrashReporter& shared();

    // Enables reporting to the DSN's endpoint, arms the fatal-signal handler and sends the
    // reports that crashed runs left behind. An empty or unusable DSN disables reporting.
    // sendDefaultPii adds the signed-in user's id to every event.
    void start(const QString& dsn, bool sendDefaultPii);
    // Sends one error event: its type (e.g. "ScreenshotPromptError.missingAPIKey") and
    // description, with the breadcrumbs recorded so far.
    void capture(const QString& errorType, const QString& description);
    void addBreadcrumb(Level level, const QString& category);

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
    // The signed-in user's id when events may carry it.
    std::optional<QString> userId() const;

    // A child, so that it moves to the main thread with the reporter.
    CrashUploader m_uploader{this};
    bool m_sendDefaultPii = false;
    QList<Breadcrumb> m_breadcrumbs;
};

} // namespace wexo
