/*
 * Checks the shape of analytics batches and crash events sent from test builds, and appends each
 * accepted item to the event log. addRoutes binds both POST paths on the server. Each handler
 * checks its token or key, then the shape of the whole body, and only then writes to the log, so a
 * refused request logs nothing. The set of seen insert ids lasts as long as the collectors and
 * spans requests.
 */
#include "Collectors.h"

#include "EventLog.h"
#include "HttpResponse.h"
#include "HttpServer.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace wexo::relay {

namespace {

enum class Kind { String, Number, Object, Array };

// Number accepts any JSON number: QJsonValue holds every number as a double, so integers pass too.
bool hasKind(const QJsonValue& value, Kind kind) {
    switch (kind) {
    case Kind::String:
        return value.isString();
    case Kind::Number:
        return value.isDouble();
    case Kind::Object:
        return value.isObject();
    case Kind::Array:
        return value.isArray();
    }
    return false;
}

// True only when every listed member is present with the listed kind; a missing member reads as
// Undefined and fails every kind.
bool hasMembers(const QJsonObject& object, std::initializer_list<std::pair<const char*, Kind>> members) {
    for (const auto& [name, kind] : members)
        if (!hasKind(object.value(QLatin1String(name)), kind))
            return false;
    return true;
}

// An item needs the four common members plus the members of its type, and any type other than
// track, identify or profile is refused. A non-object reads as an empty object and fails the first
// check.
bool isAnalyticsItem(const QJsonValue& value) {
    const QJsonObject item = value.toObject();
    if (!value.isObject() || !hasMembers(item, {{"type", Kind::String},
                                                {"distinct_id", Kind::String},
                                                {"time", Kind::Number},
                                                {"insert_id", Kind::String}}))
        return false;
    const QString type = item.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("track"))
        return hasMembers(item, {{"event", Kind::String}, {"properties", Kind::Object}});
    if (type == QLatin1String("identify"))
        return hasMembers(item, {{"anonymous_id", Kind::String}});
    if (type == QLatin1String("profile"))
        return hasMembers(item, {{"set", Kind::Object}});
    return false;
}

bool isCrashEvent(const QJsonObject& event) {
    if (!hasMembers(event, {{"event_id", Kind::String},
                            {"timestamp", Kind::String},
                            {"level", Kind::String},
                            {"exception", Kind::Object},
                            {"breadcrumbs", Kind::Array},
                            {"app", Kind::Object},
                            {"os", Kind::Object}}))
        return false;
    const QString id = event.value(QStringLiteral("event_id")).toString();
    const QString level = event.value(QStringLiteral("level")).toString();
    // The event id must be exactly 32 characters, each 0-9 or lowercase a-f, so an uppercase id is
    // refused; the level must be error or fatal.
    const auto isHexDigit = [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); };
    if (id.size() != 32 || !std::all_of(id.begin(), id.end(), isHexDigit) ||
        (level != QLatin1String("error") && level != QLatin1String("fatal")))
        return false;
    if (!hasMembers(event.value(QStringLiteral("exception")).toObject(),
                    {{"type", Kind::String}, {"value", Kind::String}}) ||
        !hasMembers(event.value(QStringLiteral("app")).toObject(),
                    {{"version", Kind::String}, {"build", Kind::String}}) ||
        !hasMembers(event.value(QStringLiteral("os")).toObject(),
                    {{"name", Kind::String}, {"kernel", Kind::String}}))
        return false;
    // Each breadcrumb must be an object with string timestamp, level and category; an empty array
    // passes.
    for (const QJsonValue& crumb : event.value(QStringLiteral("breadcrumbs")).toArray())
        if (!crumb.isObject() ||
            !hasMembers(crumb.toObject(),
                        {{"timestamp", Kind::String}, {"level", Kind::String}, {"category", Kind::String}}))
            return false;
    // The user member is optional, but if present it must be an object with a string id; a JSON
    // null counts as present and is refused.
    const QJsonValue user = event.value(QStringLiteral("user"));
    return user.isUndefined() || (user.isObject() && hasMembers(user.toObject(), {{"id", Kind::String}}));
}

} // namespace

// The log is held by reference and must outlive the collectors.
Collectors::Collectors(EventLog& log)
    : m_log(log) {}

// The handlers capture this, so the collectors must live as long as the server's routes.
void Collectors::addRoutes(HttpServer& server) {
    server.route("POST", QLatin1String(kAnalyticsPath),
                 [this](const HttpRequest& request, HttpResponse* response) { track(request, response); });
    server.route("POST", QLatin1String(kCrashPath),
                 [this](const HttpRequest& request, HttpResponse* response) { crash(request, response); });
}

void Collectors::track(const HttpRequest& request, HttpResponse* response) {
    // The header must be exactly "Bearer " followed by the token; any other scheme or spacing gets
    // 401.
    if (request.header("Authorization") != QByteArray("Bearer ") + kAnalyticsToken)
        return response->sendError(401, QStringLiteral("unauthorized"),
                                   QStringLiteral("Unknown project token."));
    const auto body = request.jsonObject();
    const QJsonArray batch = body ? body->value(QStringLiteral("batch")).toArray() : QJsonArray();
    // Every item is checked before any is logged, so one bad item refuses the whole batch; an
    // empty batch passes and answers accepted 0, new 0.
    if (!body || !body->value(QStringLiteral("batch")).isArray() ||
        !std::all_of(batch.begin(), batch.end(), isAnalyticsItem))
        return response->sendError(
            400, QStringLiteral("invalid_batch"),
            QStringLiteral("Expected {\"batch\": [track, identify or profile items]}."));
    int logged = 0;
    // An insert id seen before, in this batch or an earlier one, is skipped. Example: three items
    // with one resent answer accepted 3, new 2.
    for (const QJsonValue& item : batch) {
        if (m_insertIds.contains(item[QStringLiteral("insert_id")].toString()))
            continue;
        m_insertIds.insert(item[QStringLiteral("insert_id")].toString());
        m_log.write(QStringLiteral("analytics"), {{QStringLiteral("item"), item}});
        ++logged;
    }
    response->sendJson(200, {{QStringLiteral("accepted"), batch.size()}, {QStringLiteral("new"), logged}});
}

void Collectors::crash(const HttpRequest& request, HttpResponse* response) {
    // The header must equal the key exactly; there is no scheme prefix.
    if (request.header("X-Wexo-Crash-Key") != kCrashKey)
        return response->sendError(401, QStringLiteral("unauthorized"), QStringLiteral("Unknown crash key."));
    const auto event = request.jsonObject();
    if (!event || !isCrashEvent(*event))
        return response->sendError(400, QStringLiteral("invalid_event"),
                                   QStringLiteral("The body is not a crash event."));
    m_log.write(QStringLiteral("crash"), {{QStringLiteral("event"), *event}});
    response->sendJson(200, {{QStringLiteral("id"), event->value(QStringLiteral("event_id"))}});
}

} // namespace wexo::relay
