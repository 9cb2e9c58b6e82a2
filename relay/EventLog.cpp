/*
 * Appends compact JSON lines stamped with UTC time and kind to the log device, and echoes problems
 * as plain text to a console.
 */
#include "EventLog.h"

#include <QDateTime>
#include <QFileDevice>
#include <QJsonDocument>

namespace wexo::relay {

namespace {

void writeLine(QIODevice* device, const QByteArray& line) {
    device->write(line + '\n');
    // Only file devices are flushed after each line.
    if (auto* file = qobject_cast<QFileDevice*>(device))
        file->flush();
}

} // namespace

EventLog::EventLog(QIODevice* device, QIODevice* console)
    : m_device(device)
    , m_console(console) {}

void EventLog::write(const QString& kind, const QJsonObject& fields) {
    QJsonObject line = fields;
    // time and kind are inserted after the caller's fields, so they replace any fields of those
    // names.
    line.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    line.insert(QStringLiteral("kind"), kind);
    writeLine(m_device, QJsonDocument(line).toJson(QJsonDocument::Compact));
}

void EventLog::problem(const QString& kind, const QJsonObject& fields, const QString& text) {
    write(kind, fields);
    // Skipped without a console or when the console is the log device, so nothing is written
    // twice.
    if (m_console && m_console != m_device)
        writeLine(m_console, QStringLiteral("wexo-relay: %1").arg(text).toUtf8());
}

} // namespace wexo::relay
