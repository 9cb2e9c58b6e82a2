#pragma once

#include <QObject>
#include <QString>

namespace wexo {

// Error reports and the breadcrumb trail that leads to them. Disabled (nothing written or
// sent) until started with a DSN; the signals fire either way, on the calling thread.
class CrashReporter : public QObject {
    Q_OBJECT
public:
    enum class Level { Debug, Info, Warning, Error, Fatal };
    Q_ENUM(Level)

    static CrashReporter& shared();

    void start(const QString& dsn, bool sendDefaultPii);
    // Sends one error event: its type (e.g. "ScreenshotPromptError.missingAPIKey") and
    // description, with the breadcrumbs recorded so far.
    void capture(const QString& errorType, const QString& description);
    void addBreadcrumb(Level level, const QString& category);

signals:
    void errorCaptured(const QString& errorType, const QString& description);
    void breadcrumbAdded(wexo::CrashReporter::Level level, const QString& category);

private:
    CrashReporter() = default;
};

} // namespace wexo
