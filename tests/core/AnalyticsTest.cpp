/*
 * Tests the analytics path from a track call to an HTTP upload. AnalyticsManager::track and its
 * helpers add the fixed properties and queue events on the shared AnalyticsClient, which emits
 * tracked for each event. On flush(), the client POSTs the queue as a JSON batch to a
 * ScriptedHttpServer. init() starts a fresh server for each test and re-initializes the shared
 * client with a fixed token and the server's /track URL. A message handler installed once collects
 * every log message, so the last check can confirm that the token never reached the log. main also
 * serves as the entry point of a child run, so one test can start the application, let it quit,
 * and inspect what it sent.
 */
#include "core/AnalyticsClient.h"
#include "core/AnalyticsManager.h"
#include "core/BuildConfig.h"
#include "core/NetworkAccess.h"
#include "support/ScriptedHttpServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace wexo;
using wexo::test::ScriptedHttpServer;

namespace {

// A recognisable token value. It is expected in the Authorization header, and cleanupTestCase
// checks that it appears in no captured log message.
const QString token = QStringLiteral("feedc0defeedc0defeedc0defeedc0de");
// Filled by recordMessage for the whole run and never cleared, so the final check covers every
// test.
QStringList logged;

void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    logged.append(message);
}

// Returns an empty array when the body is not JSON or has no batch member, because the QJson
// accessors fall back to empty values.
QJsonArray batchOf(const ScriptedHttpServer::Request& request) {
    return QJsonDocument::fromJson(request.body).object().value(QStringLiteral("batch")).toArray();
}

// The properties the manager adds to every tracked event. Tests compare whole property objects, so
// this must match exactly.
QJsonObject fixedProperties() {
    return {{QStringLiteral("platform"), QStringLiteral("Linux")},
            {QStringLiteral("app_version"), BuildConfig::version()}};
}

// A separate run of the application: tracks one event and quits at once.
int quittingChild(const QString& url) {
    QTimer::singleShot(0, qApp, [url] {
        AnalyticsClient::shared().initialize(token, 30, QUrl(url));
        AnalyticsManager::shared().track(QStringLiteral("App Launched"));
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

} // namespace

class AnalyticsTest : public QObject {
    Q_OBJECT

    ScriptedHttpServer* m_server = nullptr;
    AnalyticsClient& client() { return AnalyticsClient::shared(); }

    // Flushes once and returns the batch the server received.
    QJsonArray flushedBatch() {
        // Counts the requests before flushing so it waits for one new request, not one left from
        // earlier. It returns an empty array if none arrives within waitForRequests' default wait.
        const qsizetype before = m_server->requests().size();
        client().flush();
        if (!m_server->waitForRequests(int(before) + 1))
            return {};
        return batchOf(m_server->requests().last());
    }

private slots:
    void initTestCase() {
        // Turns on every wexo logging category, so the token check also sees debug messages that
        // are off by default.
        QLoggingCategory::setFilterRules(QStringLiteral("wexo.*=true"));
        qInstallMessageHandler(recordMessage);
    }

    void init() {
        m_server = new ScriptedHttpServer(this);
        QVERIFY(m_server->listen());
        // Re-initializing the shared client points all later uploads at this test's new server.
        client().initialize(token, 30, m_server->url(QStringLiteral("/track")));
    }

    void cleanup() {
        delete m_server;
        m_server = nullptr;
    }

    // Runs after every test, so it covers all messages logged in this process during the run.
    void cleanupTestCase() { QVERIFY(!logged.join(u'\n').contains(token)); }

    void uploadsEventsInTheDocumentedFormat() {
        m_server->enqueue(ScriptedHttpServer::Response::json("{}"));
        QSignalSpy tracked(&client(), &AnalyticsClient::tracked);
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        // The properties mix kinds on purpose. The caller's platform is replaced by the fixed one,
        // the QObject pointer has no JSON form and is dropped, and the list becomes a JSON array,
        // as the expected object below shows.
        AnalyticsManager::shared().track(QStringLiteral("Message Sent"),
                                         {{QStringLiteral("has_screenshot"), true},
                                          {QStringLiteral("message_length"), 12},
                                          {QStringLiteral("platform"), QStringLiteral("macOS")},
                                          {QStringLiteral("object"), QVariant::fromValue<QObject*>(this)},
                                          {QStringLiteral("list"), QVariantList{1, QStringLiteral("a")}}});
        AnalyticsManager::shared().track(QStringLiteral("App Launched"));
        // For calls on the main thread, tracked fires synchronously, before any flush.
        QCOMPARE(tracked.size(), 2);

        const QJsonArray batch = flushedBatch();
        QCOMPARE(batch.size(), 2);
        const auto& request = m_server->requests().last();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/track"));
        QCOMPARE(request.header("Authorization"), "Bearer " + token.toUtf8());
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));

        QJsonObject expected = fixedProperties();
        expected.insert(QStringLiteral("has_screenshot"), true);
        expected.insert(QStringLiteral("message_length"), 12);
        expected.insert(QStringLiteral("list"), QJsonArray{1, QStringLiteral("a")});
        const QJsonObject first = batch[0].toObject();
        QCOMPARE(first.value(QStringLiteral("type")).toString(), QStringLiteral("track"));
        QCOMPARE(first.value(QStringLiteral("event")).toString(), QStringLiteral("Message Sent"));
        QCOMPARE(first.value(QStringLiteral("properties")).toObject(), expected);
        QCOMPARE(first.value(QStringLiteral("distinct_id")).toString(), client().distinctId());
        const qint64 time = first.value(QStringLiteral("time")).toInteger();
        // time is in milliseconds since the epoch and must fall between the two clock readings
        // taken around the track call.
        QVERIFY(time >= before && time <= QDateTime::currentMSecsSinceEpoch());

        const QJsonObject second = batch[1].toObject();
        QCOMPARE(second.value(QStringLiteral("event")).toString(), QStringLiteral("App Launched"));
        QCOMPARE(second.value(QStringLiteral("properties")).toObject(), fixedProperties());
        // Each event carries its own non-empty insert_id, so the receiver can drop copies of a
        // retried batch.
        QVERIFY(!first.value(QStringLiteral("insert_id")).toString().isEmpty());
        QVERIFY(first.value(QStringLiteral("insert_id")) != second.value(QStringLiteral("insert_id")));

        // Sent events are gone: the next flush has nothing to send.
        client().flush();
        QVERIFY(!m_server->waitForRequests(2, 300));
    }

    void aiResponseProperties_data() {
        QTest::addColumn<std::optional<double>>("duration");
        QTest::addColumn<QJsonObject>("expected");
        QJsonObject withDuration = fixedProperties();
        withDuration.insert(QStringLiteral("response_length"), 240);
        // The copy is taken before streaming_duration is added, so the rows differ only in that
        // member: a missing duration leaves the property out rather than sending null.
        QJsonObject withoutDuration = withDuration;
        withDuration.insert(QStringLiteral("streaming_duration"), 1.25);
        QTest::newRow("with duration") << std::optional<double>(1.25) << withDuration;
        QTest::newRow("without duration") << std::optional<double>() << withoutDuration;
    }

    void aiResponseProperties() {
        QFETCH(std::optional<double>, duration);
        QFETCH(QJsonObject, expected);
        m_server->enqueue(ScriptedHttpServer::Response::json("{}"));
        AnalyticsManager::shared().trackAIResponse(240, duration);
        const QJsonArray batch = flushedBatch();
        QCOMPARE(batch.size(), 1);
        QCOMPARE(batch[0][QStringLiteral("event")].toString(), QStringLiteral("AI Response Received"));
        QCOMPARE(batch[0][QStringLiteral("properties")].toObject(), expected);
    }

    void errorEventCarriesDescriptionAndContext() {
        QSignalSpy tracked(&client(), &AnalyticsClient::tracked);
        AnalyticsManager::shared().trackError(QStringLiteral("The request timed out."),
                                              QStringLiteral("token_refresh"));
        QCOMPARE(tracked.size(), 1);
        // tracked carries the event name and the full property map as its two arguments, so the
        // properties can be checked without an upload.
        QCOMPARE(tracked[0][0].toString(), QStringLiteral("Error Occurred"));
        QVariantMap expected = fixedProperties().toVariantMap();
        expected.insert(QStringLiteral("error"), QStringLiteral("The request timed out."));
        expected.insert(QStringLiteral("context"), QStringLiteral("token_refresh"));
        QCOMPARE(tracked[0][1].toMap(), expected);
        m_server->enqueue(ScriptedHttpServer::Response::json("{}"));
        QCOMPARE(flushedBatch().size(), 1);
    }

    // Events from other threads are handed over on the main thread, in the order tracked.
    void trackFromAWorkerThread() {
        QStringList events;
        bool onMainThread = true;
        // The lambda runs in this object's thread. Comparing against thread() records whether any
        // delivery happened on the worker instead.
        auto connection = connect(&client(), &AnalyticsClient::tracked, this, [&](const QString& event) {
            onMainThread = onMainThread && QThread::currentThread() == thread();
            events.append(event);
        });
        QThread* worker = QThread::create([] {
            // Twenty events are tracked from the worker. Order is checked at the ends: e0 arrives
            // first and e19 last.
            for (int i = 0; i < 20; ++i)
                AnalyticsManager::shared().track(QStringLiteral("e%1").arg(i));
        });
        worker->start();
        QVERIFY(worker->wait(5000));
        delete worker;
        // QTRY_COMPARE runs the event loop, which delivers the events handed over from the worker.
        QTRY_COMPARE(events.size(), 20);
        disconnect(connection);
        QVERIFY(onMainThread);
        QCOMPARE(events.first(), QStringLiteral("e0"));
        QCOMPARE(events.last(), QStringLiteral("e19"));
        m_server->enqueue(ScriptedHttpServer::Response::json("{}"));
        QCOMPARE(flushedBatch().size(), 20);
    }

    void identifyAndResetChangeTheDistinctId() {
        QString userId;
        // The source returns nullopt while no user is known. The first setProfileName therefore
        // sends $name as unknown, as batch entry 1 shows.
        AnalyticsManager::shared().setUserIdSource([&]() -> std::optional<QString> {
            if (userId.isEmpty())
                return std::nullopt;
            return userId;
        });
        const QString anonymous = client().distinctId();
        AnalyticsManager::shared().track(QStringLiteral("App Launched"));
        AnalyticsManager::shared().setProfileName();
        userId = QStringLiteral("user-7");
        client().identify(userId);
        AnalyticsManager::shared().setProfileName();
        AnalyticsManager::shared().track(QStringLiteral("User Logged In"),
                                         {{QStringLiteral("method"), QStringLiteral("oauth")}});
        AnalyticsManager::shared().track(QStringLiteral("User Logged Out"));
        // reset switches to a fresh anonymous id, different from both the old anonymous id and the
        // user id.
        client().reset();
        AnalyticsManager::shared().track(QStringLiteral("Onboarding Started"));
        // Clearing the source matters because the lambda captures the local userId by reference,
        // which goes out of scope when this test returns.
        AnalyticsManager::shared().setUserIdSource({});

        m_server->enqueue(ScriptedHttpServer::Response::json("{}"));
        const QJsonArray batch = flushedBatch();
        // Seven entries in call order: a track, a profile update, the identify, a second profile
        // update, then three tracks. identify and profile updates are queued as batch entries
        // alongside the tracks.
        QCOMPARE(batch.size(), 7);
        const auto field = [&](int i, const char* name) { return batch[i][QLatin1String(name)]; };
        QCOMPARE(field(0, "distinct_id").toString(), anonymous);
        QCOMPARE(field(1, "type").toString(), QStringLiteral("profile"));
        QCOMPARE(field(1, "set").toObject(),
                 QJsonObject({{QStringLiteral("$name"), QStringLiteral("unknown")}}));
        QCOMPARE(field(2, "type").toString(), QStringLiteral("identify"));
        QCOMPARE(field(2, "distinct_id").toString(), userId);
        QCOMPARE(field(2, "anonymous_id").toString(), anonymous);
        QCOMPARE(field(3, "type").toString(), QStringLiteral("profile"));
        QCOMPARE(field(3, "distinct_id").toString(), userId);
        QCOMPARE(field(3, "set").toObject(), QJsonObject({{QStringLiteral("$name"), userId}}));
        QCOMPARE(field(4, "distinct_id").toString(), userId);
        QCOMPARE(field(5, "distinct_id").toString(), userId);
        const QString fresh = field(6, "distinct_id").toString();
        QVERIFY(!fresh.isEmpty());
        QVERIFY(fresh != anonymous && fresh != userId);
        QCOMPARE(client().distinctId(), fresh);
    }

    void failedUploadIsRetriedAtTheNextFlush_data() {
        QTest::addColumn<int>("failure");
        // The failure code picks the row: 0 is an HTTP 500, 1 a connection closed before a
        // complete reply, and 2 a stalled reply that runs into the transfer timeout.
        QTest::newRow("HTTP 500") << 0;
        QTest::newRow("connection closed") << 1;
        QTest::newRow("transfer timeout") << 2;
    }

    void failedUploadIsRetriedAtTheNextFlush() {
        QFETCH(int, failure);
        ScriptedHttpServer::Response response = ScriptedHttpServer::Response::json("{}", 500);
        response.reason = "Internal Server Error";
        if (failure == 1) {
            response.status = 200;
            response.body = {{"{", 0}, {"}", 0}};
            response.closeAfterPieces = 0;
        }
        if (failure == 2) {
            // Uploads go through the shared manager and meet its transfer timeout.
            QCOMPARE(NetworkAccess::shared().transferTimeout(),
                     int(NetworkAccess::defaultTransferTimeout.count()));
            // A 300 ms transfer timeout keeps the stalled row short. The default is restored at
            // the end of the test.
            NetworkAccess::setTransferTimeout(std::chrono::milliseconds(300));
            response.status = 200;
            response.stall = true;
        }
        m_server->enqueue(response);
        m_server->enqueue(ScriptedHttpServer::Response::json("{}"));

        AnalyticsManager::shared().track(QStringLiteral("Chat Window Opened"));
        const QJsonArray failed = flushedBatch();
        QCOMPARE(failed.size(), 1);
        AnalyticsManager::shared().track(QStringLiteral("Chat Window Closed"));
        // qWaitFor polls, flushing each time, until exactly two requests have reached the server.
        QVERIFY(QTest::qWaitFor([&] {
            // The failed reply has been handled once the retry goes out with both events.
            client().flush();
            return m_server->requests().size() == 2;
        }));
        const QJsonArray retried = batchOf(m_server->requests().last());
        // The retry sends the failed event again, unchanged and first, followed by the event
        // tracked after the failure.
        QCOMPARE(retried.size(), 2);
        QCOMPARE(retried[0].toObject(), failed[0].toObject()); // same insert id: de-duplicable
        QCOMPARE(retried[1][QStringLiteral("event")].toString(), QStringLiteral("Chat Window Closed"));
        NetworkAccess::setTransferTimeout(NetworkAccess::defaultTransferTimeout);
    }

    void queueKeepsTheNewestThousand() {
        // Tracks maxQueuedEvents + 1 events, e0 through e1000. The oldest, e0, is dropped, so the
        // batch starts at e1.
        for (int i = 0; i <= AnalyticsClient::maxQueuedEvents; ++i)
            AnalyticsManager::shared().track(QStringLiteral("e%1").arg(i));
        m_server->enqueue(ScriptedHttpServer::Response::json("{}"));
        const QJsonArray batch = flushedBatch();
        QCOMPARE(batch.size(), AnalyticsClient::maxQueuedEvents);
        QCOMPARE(batch.first()[QStringLiteral("event")].toString(), QStringLiteral("e1"));
        QCOMPARE(batch.last()[QStringLiteral("event")].toString(), QStringLiteral("e1000"));
    }

    void nothingIsSentWithoutAToken() {
        // With an empty token, tracking still emits tracked once, but identify and
        // setProfileProperties emit nothing and no request arrives within 500 ms.
        client().initialize(QString(), 30, m_server->url(QStringLiteral("/track")));
        QSignalSpy tracked(&client(), &AnalyticsClient::tracked);
        AnalyticsManager::shared().track(QStringLiteral("App Launched"));
        client().identify(QStringLiteral("user-1"));
        client().setProfileProperties({{QStringLiteral("$name"), QStringLiteral("user-1")}});
        client().flush();
        QCOMPARE(tracked.size(), 1);
        QVERIFY(!m_server->waitForRequests(1, 500));
        // Resetting here keeps any identity set above from carrying over into later tests.
        client().reset();
    }

    // Each run of the application sends what it tracked when it quits, under the anonymous
    // id of the first run.
    void quittingSendsQueuedEventsUnderAPersistentAnonymousId() {
        QStringList distinctIds;
        for (int run = 0; run < 2; ++run) {
            m_server->enqueue(ScriptedHttpServer::Response::json("{}"));
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Starts this same test binary with --quitting-child and the server URL, which main
            // sends to quittingChild. main also gives the child the same organization and
            // application names.
            child.start(
                QCoreApplication::applicationFilePath(),
                {QStringLiteral("--quitting-child"), m_server->url(QStringLiteral("/track")).toString()});
            // Each run adds one request, so after run n the server has seen n + 1 requests in
            // total.
            QVERIFY(m_server->waitForRequests(run + 1, 10000));
            QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, 10000);
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 0);
            const QJsonArray batch = batchOf(m_server->requests().last());
            QCOMPARE(batch.size(), 1);
            QCOMPARE(batch[0][QStringLiteral("event")].toString(), QStringLiteral("App Launched"));
            distinctIds.append(batch[0][QStringLiteral("distinct_id")].toString());
        }
        QVERIFY(!distinctIds[0].isEmpty());
        // The second run must report the same non-empty distinct_id as the first, showing that the
        // anonymous id outlives the process.
        QCOMPARE(distinctIds[1], distinctIds[0]);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Wexo"));
    QCoreApplication::setApplicationName(QStringLiteral("Wexo"));
    // With exactly the flag and a URL, the binary acts as the child run instead of running the
    // tests. The names are set before this branch, so both modes share them.
    if (argc == 3 && QByteArray(argv[1]) == "--quitting-child")
        return quittingChild(QString::fromLocal8Bit(argv[2]));
    AnalyticsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "AnalyticsTest.moc"
