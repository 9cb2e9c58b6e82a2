/*
 * Tests the crash reporter against a local scripted HTTP server. It covers how the upload endpoint
 * is derived from a DSN, and that captured errors are sent with the newest breadcrumbs. It also
 * checks that the user is left out without default PII and that nothing is sent without a DSN. The
 * crash tests rerun this same executable as a child that starts the reporter and dies of a signal.
 * The parent then checks that one report file was left, that the next start uploads it once, that
 * a failed upload keeps it, and that a crash without a DSN writes nothing.
 */
#include "core/CrashReporter.h"
#include "core/BuildConfig.h"
#include "support/ScriptedHttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <cstdlib>

using namespace wexo;
using wexo::test::ScriptedHttpServer;
using Level = CrashReporter::Level;

namespace {

// A 32-character key placed in every DSN; cleanupTestCase searches all collected log output for
// it.
const QString key = QStringLiteral("0badc0de0badc0de0badc0de0badc0de");
QStringList logged;

// Installed as the global message handler, so every message from any category is kept, in order,
// instead of being printed.
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    logged.append(message);
}

QString dsnFor(const ScriptedHttpServer& server) {
    return QStringLiteral("http://%1@127.0.0.1:%2/42").arg(key).arg(server.port());
}

QJsonObject bodyOf(const ScriptedHttpServer::Request& request) {
    return QJsonDocument::fromJson(request.body).object();
}

QStringList pendingReports() {
    // Counts only *.report files in the reporter's pending folder, so other files there are
    // ignored.
    return QDir(CrashReporter::pendingReportFolder()).entryList({QStringLiteral("*.report")}, QDir::Files);
}

// A run of the application that leaves a breadcrumb and dies of the given signal.
int crashingChild(const QString& dsn, int signalNumber) {
    // The reporter is started first so the breadcrumbs and the crash are recorded. The newline in
    // the second breadcrumb is expected back as a space.
    CrashReporter::shared().start(dsn, true);
    CrashReporter::shared().addBreadcrumb(Level::Info, QStringLiteral("launch"));
    CrashReporter::shared().addBreadcrumb(Level::Warning, QStringLiteral("before\ncrash"));
    // SIGABRT goes through std::abort so that route is exercised; the other signals are raised
    // directly.
    if (signalNumber == SIGABRT)
        std::abort();
    std::raise(signalNumber);
    // Reached only if the signal did not end the process.
    return 0;
}

} // namespace

class CrashReporterTest : public QObject {
    Q_OBJECT

    CrashReporter& reporter() { return CrashReporter::shared(); }

private slots:
    void initTestCase() {
        // Turns on every wexo logging category, including debug, so the key check sees everything
        // those categories could print.
        QLoggingCategory::setFilterRules(QStringLiteral("wexo.*=true"));
        qInstallMessageHandler(recordMessage);
    }

    // Runs after all tests: no message logged during the whole run may contain the DSN key.
    void cleanupTestCase() { QVERIFY(!logged.join(u'\n').contains(key)); }

    void endpointFromDsn_data() {
        QTest::addColumn<QString>("dsn");
        QTest::addColumn<QString>("endpoint"); // empty: unusable
        QTest::addColumn<QString>("key");
        // The endpoint keeps any path prefix before the numeric project id and inserts
        // api/<id>/events; for example, /relay/77 becomes /relay/api/77/events. The user part
        // becomes the key and is removed from the URL.
        QTest::newRow("dev") << QStringLiteral("http://devkey@127.0.0.1:8377/1")
                             << QStringLiteral("http://127.0.0.1:8377/api/1/events")
                             << QStringLiteral("devkey");
        QTest::newRow("https with prefix")
            << QStringLiteral("https://abc123@ingest.example.com/relay/77")
            << QStringLiteral("https://ingest.example.com/relay/api/77/events") << QStringLiteral("abc123");
        QTest::newRow("trailing slash")
            << QStringLiteral("https://abc@ingest.example.com/5/")
            << QStringLiteral("https://ingest.example.com/api/5/events") << QStringLiteral("abc");
        // A missing key, a missing or non-numeric id, remote plain http and an empty DSN each give
        // an empty URL and an empty key.
        QTest::newRow("no key") << QStringLiteral("https://ingest.example.com/5") << QStringLiteral("")
                                << QStringLiteral("");
        QTest::newRow("no project id")
            << QStringLiteral("https://abc@ingest.example.com/") << QStringLiteral("") << QStringLiteral("");
        QTest::newRow("project id not a number") << QStringLiteral("https://abc@ingest.example.com/x5")
                                                 << QStringLiteral("") << QStringLiteral("");
        QTest::newRow("plain http to a remote host")
            << QStringLiteral("http://abc@ingest.example.com/5") << QStringLiteral("") << QStringLiteral("");
        QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("") << QStringLiteral("");
    }

    void endpointFromDsn() {
        QFETCH(QString, dsn);
        QFETCH(QString, endpoint);
        QFETCH(QString, key);
        const CrashUploader::Endpoint derived = CrashUploader::endpointForDsn(dsn);
        QCOMPARE(derived.url.toString(), endpoint);
        QCOMPARE(derived.key, key);
    }

    void captureCarriesTheBreadcrumbsBeforeIt() {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(ScriptedHttpServer::Response::json("{}"));
        // The user id is read from application settings, so it is set before start and removed at
        // the end of the test.
        QSettings().setValue(QStringLiteral("userId"), QStringLiteral("user-9"));
        reporter().start(dsnFor(server), true);

        QSignalSpy crumbs(&reporter(), &CrashReporter::breadcrumbAdded);
        QSignalSpy captures(&reporter(), &CrashReporter::errorCaptured);
        // More than the ring holds: only the newest 100 travel.
        for (int i = 0; i < CrashReporter::maxBreadcrumbs + 5; ++i)
            reporter().addBreadcrumb(Level::Debug, QStringLiteral("step %1").arg(i));
        reporter().addBreadcrumb(Level::Error, QStringLiteral("network"));
        reporter().capture(QStringLiteral("ScreenshotPromptError.networkError"),
                           QStringLiteral("The network connection was lost."));
        reporter().addBreadcrumb(Level::Error, QStringLiteral("streaming")); // after: not in this event
        // 105 debug crumbs, network and streaming each emit breadcrumbAdded, giving 100 + 7
        // signals; index 105 is the network crumb.
        QCOMPARE(crumbs.size(), CrashReporter::maxBreadcrumbs + 7);
        QCOMPARE(crumbs[CrashReporter::maxBreadcrumbs + 5][0].value<Level>(), Level::Error);
        QCOMPARE(captures.size(), 1);
        QCOMPARE(captures[0][0].toString(), QStringLiteral("ScreenshotPromptError.networkError"));

        // The upload is asynchronous; waitForRequests blocks until the server has recorded it.
        QVERIFY(server.waitForRequests(1));
        const auto& request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/api/42/events"));
        // The key travels in a header, not in the URL.
        QCOMPARE(request.header("X-Wexo-Crash-Key"), key.toUtf8());
        const QJsonObject event = bodyOf(request);
        QCOMPARE(event[QStringLiteral("level")].toString(), QStringLiteral("error"));
        QCOMPARE(
            event[QStringLiteral("exception")].toObject(),
            QJsonObject({{QStringLiteral("type"), QStringLiteral("ScreenshotPromptError.networkError")},
                         {QStringLiteral("value"), QStringLiteral("The network connection was lost.")}}));
        QCOMPARE(event[QStringLiteral("app")][QStringLiteral("version")].toString(), BuildConfig::version());
        QCOMPARE(event[QStringLiteral("app")][QStringLiteral("build")].toString(),
                 BuildConfig::buildNumber());
        QVERIFY(!event[QStringLiteral("os")][QStringLiteral("name")].toString().isEmpty());
        QCOMPARE(event[QStringLiteral("user")][QStringLiteral("id")].toString(), QStringLiteral("user-9"));
        QCOMPARE(event[QStringLiteral("event_id")].toString().size(), 32);
        QVERIFY(QDateTime::fromString(event[QStringLiteral("timestamp")].toString(), Qt::ISODateWithMs)
                    .isValid());

        const QJsonArray breadcrumbs = event[QStringLiteral("breadcrumbs")].toArray();
        QCOMPARE(breadcrumbs.size(), CrashReporter::maxBreadcrumbs);
        // Steps 0–104 plus network make 106 crumbs, and the newest 100 are steps 6–104 plus
        // network. So step 6 comes first and network comes last; streaming came after the capture
        // and is absent.
        QCOMPARE(breadcrumbs.first()[QStringLiteral("category")].toString(), QStringLiteral("step 6"));
        QCOMPARE(breadcrumbs.first()[QStringLiteral("level")].toString(), QStringLiteral("debug"));
        QCOMPARE(breadcrumbs.last()[QStringLiteral("category")].toString(), QStringLiteral("network"));
        QCOMPARE(breadcrumbs.last()[QStringLiteral("level")].toString(), QStringLiteral("error"));
        QSettings().remove(QStringLiteral("userId"));
    }

    void withoutDefaultPiiNoUserIsSent() {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(ScriptedHttpServer::Response::json("{}"));
        QSettings().setValue(QStringLiteral("userId"), QStringLiteral("user-9"));
        // With false as the second argument and the user id still in settings, the body must carry
        // no user key at all.
        reporter().start(dsnFor(server), false);
        reporter().capture(QStringLiteral("ScreenshotError.noFrame"), QStringLiteral("noFrame"));
        QVERIFY(server.waitForRequests(1));
        QVERIFY(!bodyOf(server.requests().first()).contains(QStringLiteral("user")));
        QSettings().remove(QStringLiteral("userId"));
    }

    void withoutDsnNothingIsSent() {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // With an empty DSN, capture still emits errorCaptured, but the server sees no request
        // within 500 ms.
        reporter().start(QString(), true);
        QSignalSpy captures(&reporter(), &CrashReporter::errorCaptured);
        reporter().capture(QStringLiteral("ScreenshotError.noDisplay"), QStringLiteral("noDisplay"));
        QCOMPARE(captures.size(), 1);
        QVERIFY(!server.waitForRequests(1, 500));
    }

    void crashLeavesAReportTheNextStartSendsOnce_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("type");
        QTest::newRow("SIGSEGV") << int(SIGSEGV) << QStringLiteral("SIGSEGV");
        QTest::newRow("SIGABRT (abort)") << int(SIGABRT) << QStringLiteral("SIGABRT");
        QTest::newRow("SIGBUS") << int(SIGBUS) << QStringLiteral("SIGBUS");
        QTest::newRow("SIGFPE") << int(SIGFPE) << QStringLiteral("SIGFPE");
        QTest::newRow("SIGILL") << int(SIGILL) << QStringLiteral("SIGILL");
    }

    void crashLeavesAReportTheNextStartSendsOnce() {
        QFETCH(int, signalNumber);
        QFETCH(QString, type);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.enqueue(ScriptedHttpServer::Response::json("{}"));
        // Each row must start from an empty pending folder; a report left over from an earlier row
        // fails here.
        QVERIFY(pendingReports().isEmpty());

        QProcess child;
        // Forwarded channels send the child's output straight to this process's stdout and stderr.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // Same executable; main sees the flag and runs crashingChild instead of the test suite.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--crashing-child"), dsnFor(server), QString::number(signalNumber)});
        // QTRY spins the event loop so QProcess can notice that the child ended, waiting up to 10
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, 10000);
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // The dying process sends nothing itself; the report only waits on disk.
        QCOMPARE(server.requests().size(), 0);
        QCOMPARE(pendingReports().size(), 1);

        // A fresh start in the parent finds the report and uploads it; the file is expected to go
        // only after that.
        reporter().start(dsnFor(server), false);
        QVERIFY(server.waitForRequests(1));
        QTRY_VERIFY(pendingReports().isEmpty());
        const auto& request = server.requests().first();
        QCOMPARE(request.path, QByteArray("/api/42/events"));
        QCOMPARE(request.header("X-Wexo-Crash-Key"), key.toUtf8());
        const QJsonObject event = bodyOf(request);
        QCOMPARE(event[QStringLiteral("level")].toString(), QStringLiteral("fatal"));
        QCOMPARE(event[QStringLiteral("exception")][QStringLiteral("type")].toString(), type);
        QVERIFY(!event[QStringLiteral("exception")][QStringLiteral("value")].toString().isEmpty());
        QCOMPARE(event[QStringLiteral("app")][QStringLiteral("version")].toString(), BuildConfig::version());
        const QDateTime crashed =
            QDateTime::fromString(event[QStringLiteral("timestamp")].toString(), Qt::ISODateWithMs);
        // The timestamp is the crash time, so it must lie within a minute of now.
        QVERIFY(qAbs(crashed.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        const QJsonArray breadcrumbs = event[QStringLiteral("breadcrumbs")].toArray();
        // Only the child's two breadcrumbs appear, none from tests that ran earlier in this
        // process.
        QCOMPARE(breadcrumbs.size(), 2);
        QCOMPARE(breadcrumbs[0][QStringLiteral("category")].toString(), QStringLiteral("launch"));
        QCOMPARE(breadcrumbs[1][QStringLiteral("category")].toString(), QStringLiteral("before crash"));
        QCOMPARE(breadcrumbs[1][QStringLiteral("level")].toString(), QStringLiteral("warning"));

        // Sent once: the next start finds nothing left.
        reporter().start(dsnFor(server), false);
        // The second start must post nothing within 500 ms.
        QVERIFY(!server.waitForRequests(2, 500));
    }

    void reportSurvivesAFailedUpload() {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // The first upload gets 503 and the second gets 200, in queue order.
        server.enqueue(ScriptedHttpServer::Response::json("{}", 503));
        server.enqueue(ScriptedHttpServer::Response::json("{}"));
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--crashing-child"), dsnFor(server), QString::number(SIGSEGV)});
        QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, 10000);
        QCOMPARE(pendingReports().size(), 1);

        reporter().start(dsnFor(server), false);
        QVERIFY(server.waitForRequests(1));
        QTest::qWait(300); // let the 503 answer arrive
        // After a 503 the report stays in place for the next start.
        QCOMPARE(pendingReports().size(), 1);
        reporter().start(dsnFor(server), false);
        QVERIFY(server.waitForRequests(2));
        QTRY_VERIFY(pendingReports().isEmpty());
        // The retry resends the same event, with the same exception and the original timestamp
        // rather than a new one.
        const QJsonObject resent = bodyOf(server.requests()[1]);
        QCOMPARE(resent[QStringLiteral("exception")],
                 bodyOf(server.requests()[0])[QStringLiteral("exception")]);
        QCOMPARE(resent[QStringLiteral("timestamp")],
                 bodyOf(server.requests()[0])[QStringLiteral("timestamp")]);
    }

    void crashWithoutDsnWritesNothing() {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--crashing-child"), QString(), QString::number(SIGSEGV)});
        QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, 10000);
        // A sanitizer's own handler may turn the crash into an exit with an error code.
        QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
        // Without a DSN the child leaves no report behind.
        QVERIFY(pendingReports().isEmpty());
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The names are set before the branch, so parent and child read the same QSettings store.
    QCoreApplication::setOrganizationName(QStringLiteral("Wexo"));
    QCoreApplication::setApplicationName(QStringLiteral("Wexo"));
    // Child mode needs exactly three arguments: the flag, the DSN (which may be empty) and the
    // signal number.
    if (argc == 4 && QByteArray(argv[1]) == "--crashing-child")
        return crashingChild(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    CrashReporterTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "CrashReporterTest.moc"
