/*
 * Exercises the relay's two collectors, analytics batches and crash events, through a RelayHarness
 * that starts a relay, posts to it and reads back its log lines by kind. The first two tests drive
 * the application's own AnalyticsClient and CrashReporter at the harness URL, so what those
 * clients send must be what the collectors accept and log. The data-driven test posts hand-built
 * bodies with missing or wrong credentials or malformed content and expects a 401 or 400 with
 * nothing logged. The last test checks that an item sent again with an insert_id already seen is
 * logged once.
 */
#include "RelayHarness.h"

#include "Collectors.h"
#include "core/AnalyticsClient.h"
#include "core/CrashReporter.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using wexo::relay::Collectors;
using wexo::test::RelayHarness;

namespace {

// One analytics item the collector accepts; the data rows build bad bodies from it with
// QByteArray::replace, which does nothing when its text is absent, so the pieces they replace (the
// insert_id pair, the type pair, the properties object) must stay spelled exactly as here or a row
// would silently send a good item.
const QByteArray kTrackItem = R"({"type":"track","event":"App Launched","properties":{"platform":"Linux"},)"
                              R"("distinct_id":"anon-1","time":1700000000000,"insert_id":"id-1"})";

// A crash event with the given event_id; the default of 32 lower-case hex digits passes, and the
// rows "short event id" and "upper-case event id" vary only this value to get a 400.
QByteArray crashEvent(const QByteArray& id = "0123456789abcdef0123456789abcdef") {
    return R"({"event_id":")" + id +
           R"(","timestamp":"2024-01-01T00:00:00.000Z","level":"error",)"
           R"("exception":{"type":"T","value":"V"},"breadcrumbs":[],"app":{"version":"1","build":"1"},)"
           R"("os":{"name":"Debian","kernel":"linux 6"}})";
}

} // namespace

class CollectorsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QCoreApplication::setOrganizationName(QStringLiteral("Wexo"));
        QCoreApplication::setApplicationName(QStringLiteral("CollectorsTest"));
    }

    void analyticsBatchesFromTheApplicationsClientAreLogged() {
        RelayHarness h;
        QVERIFY(h.start());
        wexo::AnalyticsClient client;
        // The client is pointed at the harness's analytics path and given the collector's own
        // token, so its uploads pass the Authorization check.
        client.initialize(QLatin1String(Collectors::kAnalyticsToken), 3600,
                          h.url(QLatin1String(Collectors::kAnalyticsPath)));
        client.track(QStringLiteral("App Launched"), {{QStringLiteral("platform"), QStringLiteral("Linux")}});
        // identify comes after the first track and before the profile and second track; the
        // assertions below read the log lines in this same order.
        client.identify(QStringLiteral("dev-user"));
        client.setProfileProperties({{QStringLiteral("$name"), QStringLiteral("dev-user")}});
        client.track(QStringLiteral("Message Sent"),
                     {{QStringLiteral("has_screenshot"), true}, {QStringLiteral("message_length"), 12}});
        // flush sends the queued items, and the wait is for exactly four analytics lines: two
        // tracks, one identify, one profile.
        client.flush();
        QVERIFY(RelayHarness::waitUntil([&] { return h.logLines(QStringLiteral("analytics")).size() == 4; }));

        QList<QJsonObject> items;
        for (const QJsonObject& line : h.logLines(QStringLiteral("analytics")))
            items.append(line.value(QStringLiteral("item")).toObject());
        QCOMPARE(items[0].value(QStringLiteral("type")).toString(), QStringLiteral("track"));
        QCOMPARE(items[0].value(QStringLiteral("event")).toString(), QStringLiteral("App Launched"));
        QCOMPARE(items[0][u"properties"][u"platform"].toString(), QStringLiteral("Linux"));
        // Before identify, the client sends its own generated id; identify must carry that same id
        // as anonymous_id so earlier events can be joined to the user.
        const QString anonymousId = items[0].value(QStringLiteral("distinct_id")).toString();
        QVERIFY(!anonymousId.isEmpty());
        QCOMPARE(items[1].value(QStringLiteral("type")).toString(), QStringLiteral("identify"));
        QCOMPARE(items[1].value(QStringLiteral("anonymous_id")).toString(), anonymousId);
        QCOMPARE(items[2].value(QStringLiteral("type")).toString(), QStringLiteral("profile"));
        QCOMPARE(items[2][u"set"][u"$name"].toString(), QStringLiteral("dev-user"));
        // After identify, later events use the identified id instead of the anonymous one.
        QCOMPARE(items[3].value(QStringLiteral("distinct_id")).toString(), QStringLiteral("dev-user"));
        QCOMPARE(items[3][u"properties"][u"has_screenshot"].toBool(), true);
        QCOMPARE(items[3][u"properties"][u"message_length"].toInt(), 12);
    }

    void crashEventsFromTheApplicationsReporterAreLogged() {
        RelayHarness h;
        QVERIFY(h.start());
        // The DSN carries the crash key as its user part and the harness port, so the reporter
        // uploads to this relay with the key the collector expects.
        const QString dsn = QStringLiteral("http://%1@127.0.0.1:%2/1")
                                .arg(QLatin1String(Collectors::kCrashKey))
                                .arg(h.server().port());
        // endpointForDsn must turn this DSN into the collector's path, otherwise the reporter
        // would post somewhere the relay does not serve.
        QCOMPARE(wexo::CrashUploader::endpointForDsn(dsn).url.path(), QLatin1String(Collectors::kCrashPath));
        auto& reporter = wexo::CrashReporter::shared();
        reporter.start(dsn, false);
        // Breadcrumbs are added in the order error then info; the event must list them in that
        // order with their levels in lower case.
        reporter.addBreadcrumb(wexo::CrashReporter::Level::Error, QStringLiteral("network"));
        reporter.addBreadcrumb(wexo::CrashReporter::Level::Info, QStringLiteral("streaming"));
        reporter.capture(QStringLiteral("ScreenshotPromptError.networkError"),
                         QStringLiteral("Network error: x"));
        QVERIFY(RelayHarness::waitUntil([&] { return h.logLines(QStringLiteral("crash")).size() == 1; }));

        const QJsonObject event =
            h.logLines(QStringLiteral("crash")).first().value(QStringLiteral("event")).toObject();
        QCOMPARE(event.value(QStringLiteral("level")).toString(), QStringLiteral("error"));
        QCOMPARE(event[u"exception"][u"type"].toString(),
                 QStringLiteral("ScreenshotPromptError.networkError"));
        QCOMPARE(event[u"exception"][u"value"].toString(), QStringLiteral("Network error: x"));
        const QJsonArray crumbs = event.value(QStringLiteral("breadcrumbs")).toArray();
        // Only the two breadcrumbs added here appear, since the list in the event is checked by
        // size.
        QCOMPARE(crumbs.size(), 2);
        QCOMPARE(crumbs[0][u"category"].toString(), QStringLiteral("network"));
        QCOMPARE(crumbs[0][u"level"].toString(), QStringLiteral("error"));
        QCOMPARE(crumbs[1][u"category"].toString(), QStringLiteral("streaming"));
    }

    // Each row gives the path, the credential (sent only when non-empty), the body and the
    // expected status: 401 for credential faults, 400 for body faults.
    void refusedUploadsLeaveNoTrace_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("credential");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        const QString track = QLatin1String(Collectors::kAnalyticsPath);
        const QString crash = QLatin1String(Collectors::kCrashPath);
        const QByteArray token = QByteArray("Bearer ") + Collectors::kAnalyticsToken;
        const QByteArray batch = "{\"batch\":[" + kTrackItem + "]}";
        // An empty credential means no header at all, which is what separates "no token" from
        // "wrong token".
        QTest::newRow("no token") << track << QByteArray() << batch << 401;
        QTest::newRow("wrong token") << track << QByteArray("Bearer ffffffffffffffffffffffffffffffff")
                                     << batch << 401;
        QTest::newRow("batch not a list") << track << token << QByteArray(R"({"batch":{}})") << 400;
        QTest::newRow("not json") << track << token << QByteArray("batch") << 400;
        // Each malformed row copies the good batch and changes one thing, so the status is due to
        // that change alone.
        QByteArray noInsertId = batch;
        noInsertId.replace(R"(,"insert_id":"id-1")", "");
        QTest::newRow("item without insert_id") << track << token << noInsertId << 400;
        QByteArray unknownType = batch;
        unknownType.replace(R"("type":"track")", R"("type":"alias")");
        QTest::newRow("unknown item type") << track << token << unknownType << 400;
        QByteArray badProperties = batch;
        badProperties.replace(R"({"platform":"Linux"})", R"("Linux")");
        QTest::newRow("properties not an object") << track << token << badProperties << 400;
        // One bad item refuses the whole batch, the good one included.
        QTest::newRow("one bad item")
            << track << token << "{\"batch\":[" + kTrackItem + ",{\"type\":\"track\"}]}" << 400;
        // Crash rows send their credential as X-Wexo-Crash-Key; "no crash key" again sends no
        // header.
        QTest::newRow("no crash key") << crash << QByteArray() << crashEvent() << 401;
        QTest::newRow("wrong crash key") << crash << QByteArray("other") << crashEvent() << 401;
        QTest::newRow("short event id")
            << crash << QByteArray(Collectors::kCrashKey) << crashEvent("0123") << 400;
        QTest::newRow("upper-case event id") << crash << QByteArray(Collectors::kCrashKey)
                                             << crashEvent("0123456789ABCDEF0123456789ABCDEF") << 400;
        QByteArray noException = crashEvent();
        noException.replace(R"("exception":{"type":"T","value":"V"},)", "");
        QTest::newRow("no exception") << crash << QByteArray(Collectors::kCrashKey) << noException << 400;
    }

    void refusedUploadsLeaveNoTrace() {
        QFETCH(QString, path);
        QFETCH(QByteArray, credential);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        RelayHarness h;
        QVERIFY(h.start());
        RelayHarness::Headers headers;
        // The header name follows the path: the crash path takes X-Wexo-Crash-Key and every other
        // path takes Authorization.
        if (!credential.isEmpty())
            headers.append(
                {path == QLatin1String(Collectors::kCrashPath) ? "X-Wexo-Crash-Key" : "Authorization",
                 credential});
        QCOMPARE(h.post(path, body, headers).status, status);
        // logLines() without a kind counts lines of every kind, so zero shows a refused upload
        // left nothing in either log.
        QCOMPARE(h.logLines().size(), 0);
    }

    void resentItemsAreLoggedOnce() {
        RelayHarness h;
        QVERIFY(h.start());
        const RelayHarness::Headers headers{
            {"Authorization", QByteArray("Bearer ") + Collectors::kAnalyticsToken}};
        const QString track = QLatin1String(Collectors::kAnalyticsPath);
        // The first batch logs id-1.
        QCOMPARE(h.post(track, "{\"batch\":[" + kTrackItem + "]}", headers).status, 200);
        QByteArray second = kTrackItem;
        second.replace("id-1", "id-2");
        // The second batch resends id-1 beside the new id-2 and is still answered 200; only id-2
        // is logged, giving two lines with id-2 last.
        QCOMPARE(h.post(track, "{\"batch\":[" + kTrackItem + "," + second + "]}", headers).status, 200);
        const auto lines = h.logLines(QStringLiteral("analytics"));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1][u"item"][u"insert_id"].toString(), QStringLiteral("id-2"));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(CollectorsTest)
#include "CollectorsTest.moc"
