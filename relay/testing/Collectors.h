#pragma once

#include <QSet>
#include <QString>

namespace wexo::relay {

class EventLog;
class HttpResponse;
class HttpServer;
struct HttpRequest;

// The usage-analytics and crash-event collectors of test builds. Every accepted item is
// appended to the log as one line, which is how tests see what the application sent.
//
// Analytics: POST kAnalyticsPath, "Authorization: Bearer <kAnalyticsToken>",
//   {"batch": [item, ...]}, items of type "track", "identify" or "profile" as the application's
//   AnalyticsClient sends them; logged as {"kind": "analytics", "item": item}. An item whose
//   "insert_id" was seen before is accepted again but not logged twice.
// Crash events: the endpoint of the DSN http://devkey@HOST/1, i.e. POST kCrashPath with
//   "X-Wexo-Crash-Key: devkey", one event object; logged as {"kind": "crash", "event": event}.
// A batch or event that does not have the expected shape is refused whole with 400, a wrong
// token or key with 401.
class Collectors {
public:
    static constexpr auto kAnalyticsPath = "/track";
    static constexpr auto kAnalyticsToken = "0123456789abcdef0123456789abcdef";
    static constexpr auto kCrashPath = "/api/1/events";
    static constexpr auto kCrashKey = "devkey";

    explicit Collectors(EventLog& log);

    void addRoutes(HttpServer& server);

private:
    void track(const HttpRequest& request, HttpResponse* response);
    void crash(const HttpRequest& request, HttpResponse* response);

    EventLog& m_log;
    QSet<QString> m_insertIds;
};

} // namespace wexo::relay
