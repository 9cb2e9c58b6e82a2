#pragma once

#include <QString>

namespace wexo {

// Error reports and the breadcrumb trail that leads to them. Disabled until started with a DSN.
class CrashReporter {
public:
    enum class Level { Debug, Info, Warning, Error, Fatal };

    static CrashReporter& shared();

    void start(const QString& dsn, bool sendDefaultPii);
    // Sends one error event: its type (e.g. "ScreenshotPromptError.missingAPIKey") and description,
    // with the breadcrumbs recorded so far.
    void capture(const QString& errorType, const QString& description);
    void addBreadcrumb(Level level, const QString& category);

private:
    CrashReporter() = default;
};

} // namespace wexo
