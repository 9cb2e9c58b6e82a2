/*
 * Collects usage events in an in-memory queue and uploads them as JSON batches to the configured
 * server. Public calls hand their work to the client's thread, where enqueue stamps each item with
 * distinct_id, time and insert_id. flush moves the queue into m_inFlight and posts one batch at a
 * time, and onUploadFinished either drops the sent batch or puts it back in front of the queue.
 * The anonymous and user ids live in QSettings, so they persist between runs. On quit,
 * flushBeforeQuit waits in a local event loop for the last upload, at most quitFlushTimeoutMs.
 */
#include "AnalyticsClient.h"

#include "core/BuildConfig.h"
#include "core/NetworkAccess.h"
#include "core/ThreadAffinity.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QSettings>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <utility>

// Upload wire format (what wexo-relay's collector reads):
//
//   POST <server URL>
//   Content-Type: application/json
//   Authorization: Bearer <project token>
//
//   {"batch": [ item, ... ]}   items in the order they were made, each one of
//     {"type": "track",    "event": name, "properties": {...},
//      "distinct_id": id, "time": ms since the epoch (UTC), "insert_id": uuid}
//     {"type": "identify", "distinct_id": user id, "anonymous_id": the id used before,
//      "time": ..., "insert_id": ...}
//     {"type": "profile",  "distinct_id": id, "set": {...}, "time": ..., "insert_id": ...}
//
// Any 2xx answer accepts the whole batch. On any other answer or a transport failure the batch
// goes back to the front of the queue for the next flush; the service de-duplicates by
// "insert_id". Dates are sent as ISO 8601 text in UTC, URLs and UUIDs as text.

namespace wexo {

namespace {

Q_LOGGING_CATEGORY(lcAnalytics, "wexo.analytics", QtWarningMsg)

const QString anonymousIdKey = QStringLiteral("analytics/anonymousId");
const QString userIdKey = QStringLiteral("analytics/userId");
// Upper bound on how long flushBeforeQuit's local event loop runs.
constexpr int quitFlushTimeoutMs = 5000;

// The application's settings (organisation and application "Wexo").
QSettings settings() {
    return QSettings(QStringLiteral("Wexo"), QStringLiteral("Wexo"));
}

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Created on first need and stored, so later runs send under the same id until reset replaces it.
QString anonymousId() {
    QString id = settings().value(anonymousIdKey).toString();
    if (id.isEmpty()) {
        id = newId();
        settings().setValue(anonymousIdKey, id);
    }
    return id;
}

// Dates, URLs and UUIDs become text here instead of going through fromVariant; lists and maps
// recurse, so a date inside a list becomes text too. A QDateTime of 12:00 at +02:00 is sent as
// 10:00 UTC with milliseconds.
QJsonValue toJson(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return value.toDateTime().toUTC().toString(Qt::ISODateWithMs);
    case QMetaType::QDate:
        return value.toDate().toString(Qt::ISODate);
    case QMetaType::QUrl:
        return value.toUrl().toString(QUrl::FullyEncoded);
    case QMetaType::QUuid:
        return value.toUuid().toString(QUuid::WithoutBraces);
    case QMetaType::QVariantList:
    // A QStringList goes through toList so each string takes the same path as list items.
    case QMetaType::QStringList: {
        QJsonArray array;
        for (const QVariant& item : value.toList())
            array.append(toJson(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), toJson(it.value()));
        return object;
    }
    default:
        return QJsonValue::fromVariant(value);
    }
}

QJsonObject toJson(const QVariantMap& map) {
    return toJson(QVariant(map)).toObject();
}

} // namespace

// Created on the first call from whichever thread, then moved to the application's thread so its
// timer, slots and replies run there; it is never destroyed.
AnalyticsClient& AnalyticsClient::shared() {
    static auto* instance = [] {
        auto* client = new AnalyticsClient;
        client->moveToThread(QCoreApplication::instance()->thread());
        return client;
    }();
    return *instance;
}

AnalyticsClient::AnalyticsClient(QObject* parent)
    : QObject(parent)
    , m_flushTimer(this) {
    connect(&m_flushTimer, &QTimer::timeout, this, &AnalyticsClient::flush);
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &AnalyticsClient::flushBeforeQuit);
}

void AnalyticsClient::initialize(const QString& token, int flushIntervalSeconds, const QUrl& serverUrl) {
    runOnThreadOf(this, [this, token, flushIntervalSeconds, serverUrl] {
        m_token = token;
        m_serverUrl = serverUrl;
        // Only a warning: canSend then stays false, so enqueue drops every event.
        if (!token.isEmpty() && !BuildConfig::isAllowedServiceUrl(serverUrl))
            qCWarning(lcAnalytics) << "Not sending usage events to a disallowed address" << serverUrl;
        // The timer runs even without a token; each tick then returns early in flush.
        m_flushTimer.start(std::chrono::seconds(flushIntervalSeconds));
    });
}

bool AnalyticsClient::canSend() const {
    return !m_token.isEmpty() && BuildConfig::isAllowedServiceUrl(m_serverUrl);
}

void AnalyticsClient::track(const QString& event, const QVariantMap& properties) {
    runOnThreadOf(this, [this, event, properties] {
        // Emitted before enqueue, so the signal fires even when the event is not sent.
        emit tracked(event, properties);
        enqueue({{QStringLiteral("type"), QStringLiteral("track")},
                 {QStringLiteral("event"), event},
                 {QStringLiteral("properties"), toJson(properties)}});
    });
}

void AnalyticsClient::identify(const QString& userId) {
    runOnThreadOf(this, [this, userId] {
        // The id used so far goes out as anonymous_id; since the user id is stored first, enqueue
        // fills distinct_id with the new user id.
        const QString before = distinctId();
        settings().setValue(userIdKey, userId);
        enqueue(
            {{QStringLiteral("type"), QStringLiteral("identify")}, {QStringLiteral("anonymous_id"), before}});
    });
}

void AnalyticsClient::setProfileProperties(const QVariantMap& properties) {
    runOnThreadOf(this, [this, properties] {
        enqueue({{QStringLiteral("type"), QStringLiteral("profile")},
                 {QStringLiteral("set"), toJson(properties)}});
    });
}

void AnalyticsClient::reset() {
    // Later events go out under a fresh anonymous id; events already queued keep the ids they were
    // stamped with.
    runOnThreadOf(this, [] {
        settings().remove(userIdKey);
        settings().setValue(anonymousIdKey, newId());
    });
}

QString AnalyticsClient::distinctId() const {
    const QString userId = settings().value(userIdKey).toString();
    return userId.isEmpty() ? anonymousId() : userId;
}

// Accepts the types toJson can write; anything else, such as a QByteArray, is refused, and a list
// or map is refused if any element is, e.g. a list holding 1 and a QByteArray.
bool AnalyticsClient::canCarry(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::UnknownType: // a null QVariant
    case QMetaType::Nullptr:
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Float:
    case QMetaType::Double:
    case QMetaType::QDateTime:
    case QMetaType::QDate:
    case QMetaType::QUrl:
    case QMetaType::QUuid:
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        return std::all_of(list.begin(), list.end(), canCarry);
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        // Iterating a QVariantMap visits its values, so each value is checked, not its key.
        return std::all_of(map.begin(), map.end(), canCarry);
    }
    default:
        return false;
    }
}

// Without a token or an allowed URL the item is dropped here, so nothing accumulates for later.
void AnalyticsClient::enqueue(QJsonObject item) {
    if (!canSend())
        return;
    // None of the items built in this file set distinct_id, so each gets the current id at the
    // time it is queued.
    if (!item.contains(QStringLiteral("distinct_id")))
        item.insert(QStringLiteral("distinct_id"), distinctId());
    item.insert(QStringLiteral("time"), QDateTime::currentMSecsSinceEpoch());
    item.insert(QStringLiteral("insert_id"), newId());
    m_queue.append(item);
    // With 1000 already queued, adding one more drops the oldest item.
    if (m_queue.size() > maxQueuedEvents)
        m_queue.remove(0, m_queue.size() - maxQueuedEvents);
}

void AnalyticsClient::flush() {
    runOnThreadOf(this, [this] {
        // Only one upload runs at a time; a flush asked for meanwhile is remembered and run when
        // the upload ends.
        if (m_upload) {
            m_flushAgain = true;
            return;
        }
        if (m_queue.isEmpty() || !canSend())
            return;
        // Events queued during the upload go to a new queue, while a failed batch can still be put
        // back.
        m_inFlight = std::exchange(m_queue, {});
        QJsonArray batch;
        for (const QJsonObject& item : std::as_const(m_inFlight))
            batch.append(item);

        QNetworkRequest request(m_serverUrl);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
        const QByteArray body =
            QJsonDocument(QJsonObject{{QStringLiteral("batch"), batch}}).toJson(QJsonDocument::Compact);
        QNetworkReply* reply = NetworkAccess::shared().post(request, body);
        m_upload = reply;
        connect(reply, &QNetworkReply::finished, this, [this, reply] { onUploadFinished(reply); });
    });
}

void AnalyticsClient::onUploadFinished(QNetworkReply* reply) {
    // deleteLater keeps the reply readable for the rest of this function.
    reply->deleteLater();
    m_upload = nullptr;
    // Without an HTTP answer the status is 0, and 0 / 100 is not 2; a 204 is accepted, a 301 is
    // kept for a retry.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status / 100 != 2) {
        qCInfo(lcAnalytics) << "Usage upload failed, keeping" << m_inFlight.size() << "events:" << status
                            << reply->errorString();
        // The failed batch goes in front of newer events, keeping their order; trimming then drops
        // the oldest of it first.
        m_queue = m_inFlight + m_queue;
        if (m_queue.size() > maxQueuedEvents)
            m_queue.remove(0, m_queue.size() - maxQueuedEvents);
        // A flush asked for during the failed upload is dropped, so the batch is not resent at
        // once.
        m_flushAgain = false; // the next interval retries
    }
    m_inFlight.clear();
    // After a success, a flush deferred during the upload runs now.
    if (std::exchange(m_flushAgain, false))
        flush();
    // The quit loop ends once no upload remains; if the deferred flush started another, the loop
    // keeps waiting for it.
    if (m_quitLoop && !m_upload)
        m_quitLoop->quit();
}

void AnalyticsClient::flushBeforeQuit() {
    flush();
    if (!m_upload)
        return;
    // The event loop is ending: give the last upload a few seconds to reach the service.
    QEventLoop loop;
    m_quitLoop = &loop;
    // Ends the wait after the timeout even if the upload is still running.
    QTimer::singleShot(quitFlushTimeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    // Cleared so an upload finishing later does not touch the destroyed loop.
    m_quitLoop = nullptr;
}

} // namespace wexo
