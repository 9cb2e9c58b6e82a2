#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

namespace wexo {

// Sends crash events to the collector of a DSN "scheme://KEY@HOST[:PORT][/PREFIX]/PROJECT_ID"
// (PROJECT_ID: digits): to "scheme://HOST[:PORT][/PREFIX]/api/PROJECT_ID/events", with KEY in the
// "X-Wexo-Crash-Key" header, never in the URL. A 2xx or 4xx answer settles an event; a report
// file is removed once settled, and kept for the next start when the upload failed in transport
// or with a 5xx answer. Main thread only.
class CrashUploader : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    struct Endpoint {
        QUrl url;
        QString key;
    };
    // An empty URL when the DSN is unusable.
    static Endpoint endpointForDsn(const QString& dsn);

    void setEndpoint(const Endpoint& endpoint) { m_endpoint = endpoint; }
    bool isEnabled() const { return !m_endpoint.url.isEmpty(); }

    // reportPath: the report file the event was read from, if any.
    void send(const QJsonObject& event, const QString& reportPath = {});

private:
    Endpoint m_endpoint;
};

} // namespace wexo
