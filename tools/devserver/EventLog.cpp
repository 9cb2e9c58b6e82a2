/*
 * Writes each event as one compact JSON line, adding the UTC time and the kind to the caller's
 * fields.
 */
#include "EventLog.h"

#include <QDateTime>
#include <QFileDevice>
#include <QJsonDocument>

namespace wexo::devserver {

EventLog::EventLog(QIODevice* device)
    : m_device(device) {}

void EventLog::write(const QString& kind, const QJsonObject& fields) {
    QJsonObject line = fields;
    // Inserted after the copy, time and kind replace any caller fields of the same name.
    line.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    line.insert(QStringLiteral("kind"), kind);
    m_device->write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    if (auto* file = qobject_cast<QFileDevice*>(m_device))
        file->flush();
}

} // namespace wexo::devserver
