// `wexo --action NAME` with the real wexo program: a running Wexo runs the shortcut's action, with
// the shortcut's line on its standard output, and the command exits 0 at once. Runs on X11 and in
// a headless Wayland session, where desktops without a shortcuts portal bind these commands.

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

// Path of the wexo program under test, fixed at build time by WEXO_EXECUTABLE; both the running
// Wexo and every later command start this same file.
const QString kWexo = QStringLiteral(WEXO_EXECUTABLE);

} // namespace

class ActionCommandTest : public QObject {
    Q_OBJECT

    QProcess m_wexo;
    // Everything read so far from the running Wexo's standard output. It only grows and is never
    // cleared, so each test counts its line before and after its command instead of expecting an
    // empty buffer.
    QString m_output;

    // Starts wexo with the arguments and returns at once. The caller owns the process, holds it in
    // a unique_ptr, and polls its state with QTRY so the test's event loop keeps turning while it
    // runs.
    static QProcess* runWexo(const QStringList& arguments) {
        auto* command = new QProcess;
        command->setProcessChannelMode(QProcess::SeparateChannels);
        command->start(kWexo, arguments);
        return command;
    }

private slots:
    // Starts the single Wexo that every test talks to. Later commands reach it through its socket,
    // so no test may start before the socket file exists.
    void initTestCase() {
        m_wexo.setProcessChannelMode(QProcess::SeparateChannels);
        m_wexo.setReadChannel(QProcess::StandardOutput);
        m_wexo.start(kWexo, {});
        QVERIFY(m_wexo.waitForStarted());
        // Running once it listens for later launches.
        const QString socket = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
                               QStringLiteral("/wexo.socket");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 20000);
    }

    // Asks the running Wexo to stop, and kills it if it has not finished within five seconds.
    void cleanupTestCase() {
        m_wexo.terminate();
        if (!m_wexo.waitForFinished(5000))
            m_wexo.kill();
    }

    void actionRunsInTheRunningWexo_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("line");
        QTest::newRow("toggle-chat") << QStringLiteral("toggle-chat")
                                     << QStringLiteral("🎯 Toggle chat window shortcut triggered");
        QTest::newRow("toggle-bar") << QStringLiteral("toggle-bar")
                                    << QStringLiteral("🎯 Toggle bar shortcut triggered");
        QTest::newRow("screen") << QStringLiteral("screen")
                                << QStringLiteral("🎯 Screenshot shortcut triggered");
        QTest::newRow("area") << QStringLiteral("area")
                              << QStringLiteral("🎯 Area screenshot shortcut triggered");
    }

    // One row per action. The running Wexo must print the action's shortcut line exactly once
    // more, the command must end normally with code 0, and Wexo must still be running afterwards.
    void actionRunsInTheRunningWexo() {
        QFETCH(QString, action);
        QFETCH(QString, line);
        // Output still pending from earlier rows is read first, so it counts in the baseline and
        // is not taken for this action's line.
        m_output += QString::fromUtf8(m_wexo.readAllStandardOutput());
        const qsizetype before = m_output.count(line);
        std::unique_ptr<QProcess> command(runWexo({QStringLiteral("--action"), action}));
        QTRY_VERIFY_WITH_TIMEOUT(command->state() == QProcess::NotRunning, 10000);
        QCOMPARE(command->exitStatus(), QProcess::NormalExit);
        QCOMPARE(command->exitCode(), 0);
        // Waits for exactly one more occurrence. With the line seen once before, before is 1 and
        // the wait ends at a count of 2. A duplicate run would give 3, which this wait never
        // accepts.
        QVERIFY(QTest::qWaitFor(
            [&] {
                m_output += QString::fromUtf8(m_wexo.readAllStandardOutput());
                return m_output.count(line) == before + 1;
            },
            10000));
        QCOMPARE(m_wexo.state(), QProcess::Running);
    }

    // A plain `wexo`, as from the menu while Wexo runs, brings the running one to the front and
    // exits 0 at once, whatever it had started for itself meanwhile.
    void aPlainSecondStartExitsCleanly() {
        // Three starts in a row, each checked the same way, so one start cannot leave state that
        // passes the check for the next.
        for (int start = 0; start < 3; ++start) {
            std::unique_ptr<QProcess> command(runWexo({}));
            QTRY_VERIFY_WITH_TIMEOUT(command->state() == QProcess::NotRunning, 10000);
            const QByteArray errors = command->readAllStandardError();
            QVERIFY2(command->exitStatus() == QProcess::NormalExit, errors.constData());
            QCOMPARE(command->exitCode(), 0);
            QVERIFY2(errors.isEmpty(), errors.constData());
        }
        QCOMPARE(m_wexo.state(), QProcess::Running);
    }

    void badUsageExitsTwoAndReachesNobody_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown action")
            << QStringList{QStringLiteral("--action"), QStringLiteral("screenshot")}
            << QStringLiteral("unknown action: screenshot");
        QTest::newRow("action and URL") << QStringList{QStringLiteral("--action"), QStringLiteral("screen"),
                                                       QStringLiteral("wexo://auth?code=1")}
                                        << QStringLiteral("give either a URL or an action");
        QTest::newRow("no action name")
            << QStringList{QStringLiteral("--action")} << QStringLiteral("Missing value after '--action'");
    }

    // A misused command must exit with code 2 and name its problem on standard error. The running
    // Wexo must print no new "🎯" line at all.
    void badUsageExitsTwoAndReachesNobody() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        m_output += QString::fromUtf8(m_wexo.readAllStandardOutput());
        // Counts every shortcut line, not just one action's, because no action may reach the
        // running Wexo.
        const qsizetype before = m_output.count(QStringLiteral("🎯"));
        std::unique_ptr<QProcess> command(runWexo(arguments));
        QTRY_VERIFY_WITH_TIMEOUT(command->state() == QProcess::NotRunning, 10000);
        QCOMPARE(command->exitCode(), 2);
        QVERIFY2(QString::fromUtf8(command->readAllStandardError()).contains(message), qPrintable(message));
        // Gives a wrongly forwarded action half a second to show up in the output before the count
        // is compared.
        QTest::qWait(500);
        m_output += QString::fromUtf8(m_wexo.readAllStandardOutput());
        QCOMPARE(m_output.count(QStringLiteral("🎯")), before);
    }
};

QTEST_MAIN(ActionCommandTest)
#include "ActionCommandTest.moc"
