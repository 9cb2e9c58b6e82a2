#pragma once

#include <QJsonObject>
#include <QString>

class QIODevice;

namespace wexo::devserver {

// Writes one JSON object per line: {"time", "kind", ...fields}, flushed line by line so that
// a test can read what arrived while the server runs.
class EventLog {
public:
    explicit EventLog(QIODevice* device); // not owned

    void write(const QString& kind, const QJsonObject& fields);

private:
    QIODevice* m_device;
};

} // namespace wexo::devserver
