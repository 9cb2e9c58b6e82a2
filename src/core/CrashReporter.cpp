/*
 * Keeps the breadcrumb trail and turns errors and leftover crash reports into uploads through the
 * CrashUploader it owns. start() comes first: it sets the endpoint, arms FatalSignalWriter with a
 * report path for this run and uploads earlier runs' files. capture() and addBreadcrumb() emit
 * their signal on the caller's thread, then pass the rest to runOnThreadOf for the reporter. Each
 * breadcrumb also becomes a report file line, so a crash report carries the trail a captured error
 * would.
 */
#include "CrashReporter.h"

#include "core/CrashEvent.h"
#include "core/FatalSignalWriter.h"
#include "core/ThreadAffinity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

namespace wexo {

namespace {

Q_LOGGING_CATEGORY(lcCrash, "wexo.crash", QtWarningMsg)

QString levelName(CrashReporter::Level level) {
    // Turns Level::Warning into "warning", the lower-case spelling used by the JSON and the report
    // file.
    return QString::fromLatin1(QMetaEnum::fromType<CrashReporter::Level>().valueToKey(int(level))).toLower();
}

} // namespace

CrashReporter& CrashReporter::shared() {
    static auto* instance = [] {
        auto* reporter = new CrashReporter;
        reporter->moveToThread(QCoreApplication::instance()->thread());
        return reporter;
    }();
    return *instance;
}

QString CrashReporter::pendingReportFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Wexo/crash-reports");
}

void CrashReporter::start(const QString& dsn, bool sendDefaultPii) {
    m_uploader.setEndpoint(CrashUploader::endpointForDsn(dsn));
    m_sendDefaultPii = sendDefaultPii;
    // Without an endpoint the handler is disarmed too, so no report file is left that would never
    // be sent; an empty DSN turns reporting off quietly.
    if (!m_uploader.isEnabled()) {
        FatalSignalWriter::disarm();
        if (!dsn.isEmpty())
            qCWarning(lcCrash) << "Crash reporting is off: the DSN is not usable";
        return;
    }
    const QString folder = pendingReportFolder();
    if (!QDir().mkpath(folder)) {
        qCWarning(lcCrash) << "Crash reports cannot be written: no folder" << folder;
        FatalSignalWriter::disarm();
    } else {
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The pid and the start time make the name differ per run, so a new run does not overwrite
        // a file an earlier run left.
        const QByteArray path = QFile::encodeName(QStringLiteral("%1/crash-%2-%3.report")
                                                      .arg(folder)
                                                      .arg(QCoreApplication::applicationPid())
                                                      .arg(QDateTime::currentMSecsSinceEpoch()));
        if (!FatalSignalWriter::arm(path, CrashEvent::reportFileHeader()))
            qCWarning(lcCrash) << "Crash reports cannot be written: the cache path is too long";
    }
    // Runs after arming, so this run's own report path is set and skipped.
    sendPendingReports();
}

void CrashReporter::capture(const QString& errorType, const QString& description) {
    emit errorCaptured(errorType, description);
    runOnThreadOf(this, [this, errorType, description] {
        if (!m_uploader.isEnabled())
            return;
        CrashEvent event = CrashEvent::error(errorType, description);
        for (const Breadcrumb& crumb : std::as_const(m_breadcrumbs))
            event.breadcrumbs.append(CrashEvent::breadcrumb(crumb.timestamp.toMSecsSinceEpoch(),
                                                            levelName(crumb.level), crumb.category));
        m_uploader.send(event.toJson(userId()));
    });
}

void CrashReporter::addBreadcrumb(Level level, const QString& category) {
    emit breadcrumbAdded(level, category);
    // Taken before the handoff, so the crumb keeps the moment it was added rather than the moment
    // the handed-off work runs.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    runOnThreadOf(this, [this, level, category, now] {
        m_breadcrumbs.append({now, level, category});
        // Since maxBreadcrumbs equals FatalSignalWriter::maxLines, this list and the report file's
        // ring both keep the last 100 crumbs.
        if (m_breadcrumbs.size() > maxBreadcrumbs)
            m_breadcrumbs.removeFirst();
        FatalSignalWriter::recordLine(
            CrashEvent::reportFileCrumb(now.toMSecsSinceEpoch(), levelName(level), category));
    });
}

std::optional<QString> CrashReporter::userId() const {
    if (!m_sendDefaultPii)
        return std::nullopt;
    // The id the sign-in client keeps in the settings while a user is signed in.
    const QString id =
        QSettings(QStringLiteral("Wexo"), QStringLiteral("Wexo")).value(QStringLiteral("userId")).toString();
    // An empty stored id counts as no signed-in user.
    return id.isEmpty() ? std::nullopt : std::optional(id);
}

void CrashReporter::sendPendingReports() {
    const QDir folder(pendingReportFolder());
    const QString ownReport = QFile::decodeName(FatalSignalWriter::reportPath());
    // Only crash-*.report files directly in the folder are read. Each one that parses is sent with
    // its path, so CrashUploader removes it once the upload is settled.
    for (const QFileInfo& info : folder.entryInfoList({QStringLiteral("crash-*.report")}, QDir::Files)) {
        const QString path = info.absoluteFilePath();
        if (path == ownReport)
            continue;
        QFile file(path);
        // A file that cannot be opened stays in place for a later start.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const std::optional<CrashEvent> event = CrashEvent::fromReportFile(file.readAll());
        if (!event) {
            qCWarning(lcCrash) << "Dropping an unreadable crash report" << path;
            file.remove();
            continue;
        }
        m_uploader.send(event->toJson(userId()), path);
    }
}

} // namespace wexo
