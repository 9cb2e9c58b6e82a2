/*
 * Builds crash events in two ways and turns them into the collector's JSON. error() stamps a
 * captured error with the current time and this build and system. The header and crumb helpers
 * produce the line-based report file that FatalSignalWriter keeps for a fatal signal, and
 * fromReportFile parses such a file at a later start into a "fatal" event. Each value written into
 * the report passes through oneLine, so no value can end its line early and start a false key.
 */
#include "CrashEvent.h"

#include "core/BuildConfig.h"

#include <QDateTime>
#include <QStringList>
#include <QSysInfo>
#include <QUuid>

#include <csignal>
#include <cstring>

namespace wexo {

namespace {

// Replaces every control character (CR, LF and TAB among them) and the Unicode line and paragraph
// separators with a space, so the length stays the same.
QString oneLine(QString text) {
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return text;
}

QString isoTime(qint64 msecsSinceEpoch) {
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC).toString(Qt::ISODateWithMs);
}

QString osName() {
    return oneLine(QSysInfo::prettyProductName());
}

QString kernelName() {
    return oneLine(QSysInfo::kernelType() + u' ' + QSysInfo::kernelVersion());
}

// Names the five signals FatalSignalWriter handles; any other number becomes e.g. "signal 42".
QString signalName(int signalNumber) {
    switch (signalNumber) {
    case SIGSEGV:
        return QStringLiteral("SIGSEGV");
    case SIGABRT:
        return QStringLiteral("SIGABRT");
    case SIGBUS:
        return QStringLiteral("SIGBUS");
    case SIGFPE:
        return QStringLiteral("SIGFPE");
    case SIGILL:
        return QStringLiteral("SIGILL");
    default:
        return QStringLiteral("signal %1").arg(signalNumber);
    }
}

} // namespace

// Breadcrumbs stay empty here and the caller appends them; the braces follow the struct's field
// order.
CrashEvent CrashEvent::error(const QString& type, const QString& description) {
    return {QStringLiteral("error"),
            type,
            description,
            QDateTime::currentMSecsSinceEpoch(),
            {},
            BuildConfig::version(),
            BuildConfig::buildNumber(),
            osName(),
            kernelName()};
}

std::optional<CrashEvent> CrashEvent::fromReportFile(const QByteArray& content) {
    CrashEvent event;
    event.level = QStringLiteral("fatal");
    std::optional<int> signalNumber;
    // Each line is split at its first space into key and value. Lines without a space, such as the
    // empty one after the final line feed, are skipped, as are unknown keys, and a repeated key
    // keeps its last value.
    for (const QByteArray& line : content.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space < 0)
            continue;
        const QByteArray key = line.left(space);
        const QString value = QString::fromUtf8(line.mid(space + 1));
        if (key == "version") {
            event.version = value;
        } else if (key == "build") {
            event.build = value;
        } else if (key == "os") {
            event.os = value;
        } else if (key == "kernel") {
            event.kernel = value;
        } else if (key == "signal") {
            bool ok = false;
            if (const int number = value.toInt(&ok); ok)
                signalNumber = number;
        } else if (key == "time") {
            event.timestamp = value.toLongLong();
        } else if (key == "crumb") {
            // The category may hold spaces, so everything after the level is joined back: "crumb
            // 5000 info chat window shown" gives category "chat window shown". A crumb with fewer
            // than three parts is dropped.
            const QStringList parts = value.split(u' ');
            if (parts.size() >= 3)
                event.breadcrumbs.append(
                    breadcrumb(parts[0].toLongLong(), parts[1], parts.mid(2).join(u' ')));
        }
    }
    // A file without a numeric signal line, such as one cut off within the header, yields no
    // event.
    if (!signalNumber)
        return std::nullopt;
    event.type = signalName(*signalNumber);
    event.value = QString::fromLocal8Bit(::strsignal(*signalNumber));
    return event;
}

QJsonObject CrashEvent::breadcrumb(qint64 timestamp, const QString& level, const QString& category) {
    return {{QStringLiteral("timestamp"), isoTime(timestamp)},
            {QStringLiteral("level"), level},
            {QStringLiteral("category"), category}};
}

QByteArray CrashEvent::reportFileHeader() {
    return "version " + oneLine(BuildConfig::version()).toUtf8() + "\nbuild " +
           oneLine(BuildConfig::buildNumber()).toUtf8() + "\nos " + osName().toUtf8() + "\nkernel " +
           kernelName().toUtf8() + '\n';
}

QByteArray CrashEvent::reportFileCrumb(qint64 timestamp, const QString& level, const QString& category) {
    return "crumb " + QByteArray::number(timestamp) + ' ' + level.toLatin1() + ' ' +
           oneLine(category).toUtf8();
}

// The event id is made anew on each call, so a report sent again at a later start carries a
// different id.
QJsonObject CrashEvent::toJson(const std::optional<QString>& userId) const {
    QJsonObject event{
        {QStringLiteral("event_id"), QUuid::createUuid().toString(QUuid::Id128)},
        {QStringLiteral("timestamp"), isoTime(timestamp)},
        {QStringLiteral("level"), level},
        {QStringLiteral("exception"),
         QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("value"), value}}},
        {QStringLiteral("breadcrumbs"), breadcrumbs},
        {QStringLiteral("app"),
         QJsonObject{{QStringLiteral("version"), version}, {QStringLiteral("build"), build}}},
        {QStringLiteral("os"), QJsonObject{{QStringLiteral("name"), os}, {QStringLiteral("kernel"), kernel}}},
    };
    if (userId)
        event.insert(QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), *userId}});
    return event;
}

} // namespace wexo
