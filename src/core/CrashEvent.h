#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace wexo {

// One event of the crash collector and the report file a fatal signal leaves for the next start.
//
// Event (POST, Content-Type: application/json), one JSON object:
//   {"event_id": 32 hex digits, "timestamp": ISO 8601 UTC with milliseconds,
//    "level": "error" (captured) or "fatal" (a crash),
//    "exception": {"type": e.g. "ScreenshotPromptError.networkError" or "SIGSEGV",
//                  "value": the description},
//    "breadcrumbs": [{"timestamp": ..., "level": "debug|info|warning|error|fatal",
//                     "category": text}, ...]   oldest first,
//    "app": {"version": "0.1.0", "build": "1"},
//    "os": {"name": e.g. "Debian GNU/Linux 12 (bookworm)", "kernel": e.g. "linux 6.1.0"},
//    "user": {"id": the signed-in user's id}}   only when a user is given
//
// Report file, one "key value" per line:
//   version V / build B / os NAME / kernel K   (the header, fixed when the reporter started)
//   signal N / time MS_SINCE_EPOCH / crumb MS LEVEL CATEGORY (one per breadcrumb, oldest first)
struct CrashEvent {
    QString level;
    QString type;
    QString value;
    qint64 timestamp = 0;
    QJsonArray breadcrumbs;
    QString version;
    QString build;
    QString os;
    QString kernel;

    // An "error" event of this build on this system, now.
    static CrashEvent error(const QString& type, const QString& description);
    // A report file read back into a "fatal" event; none when it holds no signal.
    static std::optional<CrashEvent> fromReportFile(const QByteArray& content);

    static QJsonObject breadcrumb(qint64 timestamp, const QString& level, const QString& category);
    // The report file's header lines for this build on this system.
    static QByteArray reportFileHeader();
    // One breadcrumb's report file line, without its line feed.
    static QByteArray reportFileCrumb(qint64 timestamp, const QString& level, const QString& category);

    // The collector's JSON, with a new event id.
    QJsonObject toJson(const std::optional<QString>& userId) const;
};

} // namespace wexo
