#pragma once

#include <QJsonObject>
#include <QString>

class QIODevice;

namespace wexo::relay {

// Writes one JSON object per line: {"time", "kind", ...fields}, flushed line by line so that
// a test can read what arrived while the server runs. Problems the user should read are also
// written as a plain line to the console, unless the log already goes there.
class EventLog {
public:
    explicit EventLog(QIODevice* device, QIODevice* console = nullptr); // neither owned

    void write(const QString& kind, const QJsonObject& fields);
    void problem(const QString& kind, const QJsonObject& fields, const QString& text);

private:
    QIODevice* m_device;
    QIODevice* m_console;
};

} // namespace wexo::relay
