/*
 * Tests SingleInstance, which lets one process become primary in a folder by holding wexo.lock and
 * listening on wexo.socket. Other processes forward a URL to it, or an empty string to request
 * activation, and get back an "ok" or "refused" line. The binary also serves as its own child
 * process: main turns the --hold-primary, --forward and --idle-connections arguments into the
 * child functions and otherwise runs the suite. init gives each case a new temporary folder.
 * Descriptor counts and main-thread sleeps are read from /proc, so the suite depends on Linux.
 */
#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <optional>

#include <sys/resource.h>

using namespace wexo;

namespace {

// Child modes: another process of the same user.
int holdPrimaryChild(const QString& folder) {
    // Exits with 3 if another process already holds the folder. Otherwise it prints a "primary"
    // line, which the parent waits for before acting, because that line is written only after
    // becomePrimary has succeeded.
    SingleInstance instance(folder);
    if (!instance.becomePrimary())
        return 3;
    QTextStream(stdout) << "primary" << Qt::endl;
    return QCoreApplication::exec(); // until killed
}

int forwardChild(const QString& folder, const QString& url) {
    SingleInstance instance(folder);
    // Ends the child's event loop with exit code 0 if delivered and 1 if not, which the tests read
    // through QProcess::exitCode.
    instance.forward(url, [](bool delivered) { QCoreApplication::exit(delivered ? 0 : 1); });
    return QCoreApplication::exec();
}

// Opens `count` connections that never send anything, reports once every one of them has
// connected or failed, and holds them until killed.
int idleConnectionsChild(const QString& folder, int count) {
    // Every lambda captures this by reference. That stays valid because exec() below returns only
    // when the process ends.
    int settled = 0;
    for (int i = 0; i < count; ++i) {
        auto* socket = new QLocalSocket(QCoreApplication::instance());
        auto settle = [&settled, count, socket] {
            // Drops both connections from this socket to the application object, so a socket that
            // first connects and then errors, for example when the primary closes it at its
            // deadline, is counted only once.
            socket->disconnect(QCoreApplication::instance());
            if (++settled == count)
                QTextStream(stdout) << "settled" << Qt::endl;
        };
        QObject::connect(socket, &QLocalSocket::connected, QCoreApplication::instance(), settle);
        QObject::connect(socket, &QLocalSocket::errorOccurred, QCoreApplication::instance(), settle);
        socket->connectToServer(QDir(folder).filePath(QStringLiteral("wexo.socket")));
    }
    return QCoreApplication::exec(); // until killed
}

// How often a process's main thread has gone to sleep (its voluntary context switches).
std::optional<qint64> mainThreadSleeps(qint64 pid) {
    // The main thread's task id equals the process id, so this is the main thread's own status.
    // Returns nullopt if the file can't be read, for example because the process is gone, or if
    // the field is missing.
    QFile status(QStringLiteral("/proc/%1/task/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return std::nullopt;
}

// The file descriptors this process has open.
qsizetype openFileDescriptors() {
    // QDir::System is included so that descriptor entries that are not regular files, such as
    // those for sockets and pipes, are counted too.
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}

} // namespace

// Runs in the parent process. Cases that need another process of the same user start this same
// binary in a child mode through startChild.
class SingleInstanceTest : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> m_dir;

    // Valid only after init has created m_dir.
    QString folder() const { return m_dir->path(); }
    QString fileIn(const QString& name) const { return m_dir->filePath(name); }

    void startChild(QProcess& child, const QStringList& arguments) {
        // Forwarding stderr shows the child's warnings in the test log and keeps stdout free for
        // the "primary" and "settled" lines that the parent reads.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), arguments);
    }

private slots:
    void init() {
        // emplace first destroys the previous folder, so no lock or socket file from an earlier
        // case, including the one left on purpose by a killed holder, reaches the next case.
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
    }

    void aSecondProcessHandsItsUrlToTheFirst_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("sign-in callback") << QStringLiteral("wexo://auth?code=Zx9-_abc");
        QTest::newRow("other URL, left to the receiver to judge")
            << QStringLiteral("https://example.com/ä?x=1");
        // An empty URL stands for a plain start, which should arrive as an activation request
        // rather than a URL.
        QTest::newRow("plain start") << QString();
    }

    void aSecondProcessHandsItsUrlToTheFirst() {
        QFETCH(QString, url);
        SingleInstance first(folder());
        QVERIFY(first.becomePrimary());
        // A second instance in the same process is refused too, so the lock is held by the first
        // object, not per process.
        QVERIFY(!SingleInstance(folder()).becomePrimary());
        QSignalSpy urls(&first, &SingleInstance::urlReceived);
        QSignalSpy activations(&first, &SingleInstance::activationRequested);

        QProcess second;
        startChild(second, {QStringLiteral("--forward"), folder(), url});
        // QTRY polls while running the event loop, and that is what lets the primary in this
        // process accept the child's connection and answer it.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 10000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        if (url.isEmpty()) {
            QCOMPARE(activations.size(), 1);
            QCOMPARE(urls.size(), 0);
        } else {
            QCOMPARE(urls.size(), 1);
            // The first argument of the first urlReceived emission.
            QCOMPARE(urls.first().first().toString(), url);
            QCOMPARE(activations.size(), 0);
        }
    }

    void theLockAndSocketAreTheUsersOnly() {
        SingleInstance first(folder());
        QVERIFY(first.becomePrimary());
        const QFileInfo socket(fileIn(QStringLiteral("wexo.socket")));
        QVERIFY(socket.exists());
        // Every group and other permission bit. The socket must have none of them.
        const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                            QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(socket.permissions() & others, QFile::Permissions());
        QVERIFY(QFileInfo::exists(fileIn(QStringLiteral("wexo.lock"))));
    }

    void theLockOfAKilledProcessIsTakenOver() {
        QProcess holder;
        startChild(holder, {QStringLiteral("--hold-primary"), folder()});
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("primary"));
        QVERIFY(!SingleInstance(folder()).becomePrimary());

        holder.kill(); // no chance to clean up: lock file and socket stay behind
        QVERIFY(holder.waitForFinished(10000));
        // The stale lock file is still there, so the takeover below must succeed while it exists.
        QVERIFY(QFileInfo::exists(fileIn(QStringLiteral("wexo.lock"))));

        SingleInstance next(folder());
        QVERIFY(next.becomePrimary());
        QSignalSpy urls(&next, &SingleInstance::urlReceived);
        QProcess second;
        startChild(second, {QStringLiteral("--forward"), folder(), QStringLiteral("wexo://auth?code=1")});
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 10000);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(urls.size(), 1);
    }

    void aForwardWaitsForTheFirstProcessToListen() {
        QProcess second;
        startChild(second, {QStringLiteral("--forward"), folder(), QStringLiteral("wexo://auth?code=2")});
        QVERIFY(second.waitForStarted());
        QTest::qWait(500); // the second process is retrying against nothing
        SingleInstance first(folder());
        // The spy is attached before becomePrimary so that a URL delivered as soon as the server
        // listens is still counted.
        QSignalSpy urls(&first, &SingleInstance::urlReceived);
        QVERIFY(first.becomePrimary());
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 10000);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(urls.size(), 1);
        QCOMPARE(urls.first().first().toString(), QStringLiteral("wexo://auth?code=2"));
    }

    // A line ended by CR alone is answered like one ended by LF; a message of exactly the limit
    // is delivered, a longer one is refused with an answer and never delivered, however it ends.
    void messagesFromARawConnection_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("delivered");
        const QByteArray url = "wexo://auth?code=abc";
        const QByteArray longest =
            "wexo://auth?code=" + QByteArray(SingleInstance::maxMessageBytes - 17, 'x');
        QTest::newRow("LF") << url + '\n' << true;
        QTest::newRow("CR alone") << url + '\r' << true;
        QTest::newRow("CRLF") << url + "\r\n" << true;
        QTest::newRow("exactly the limit") << longest + '\n' << true;
        // The added 'y' makes the line maxMessageBytes + 1 bytes before the break.
        QTest::newRow("one byte over the limit") << longest + "y\n" << false;
        QTest::newRow("20 KiB with its line break") << "wexo://auth?code=" + QByteArray(20 * 1024, 'x') + '\n'
                                                    << false;
        QTest::newRow("20 KiB without a line break")
            << "wexo://auth?code=" + QByteArray(20 * 1024, 'x') << false;
    }

    void messagesFromARawConnection() {
        QFETCH(QByteArray, message);
        QFETCH(bool, delivered);
        SingleInstance first(folder());
        QVERIFY(first.becomePrimary());
        QSignalSpy urls(&first, &SingleInstance::urlReceived);
        QLocalSocket socket;
        socket.connectToServer(fileIn(QStringLiteral("wexo.socket")));
        QVERIFY(socket.waitForConnected(5000));
        socket.write(message);
        // The primary answers with one line before it closes the connection.
        QTRY_VERIFY_WITH_TIMEOUT(socket.canReadLine(), 1000);
        QCOMPARE(socket.readLine(), delivered ? QByteArray("ok\n") : QByteArray("refused\n"));
        // After answering, the primary closes the connection itself.
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState, 1000);
        QCOMPARE(urls.size(), delivered ? 1 : 0);
        if (delivered)
            QCOMPARE(urls.first().first().toString().toUtf8(), message.trimmed());
    }

    void aTooLongUrlMakesTheSenderFail() {
        SingleInstance first(folder());
        QVERIFY(first.becomePrimary());
        QSignalSpy urls(&first, &SingleInstance::urlReceived);
        QSignalSpy activations(&first, &SingleInstance::activationRequested);
        QProcess second;
        startChild(second, {QStringLiteral("--forward"), folder(),
                            QStringLiteral("wexo://auth?code=") + QString(20 * 1024, u'x')});
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 10000);
        // Exit code 1 is forwardChild's result when the callback reports the URL as not delivered.
        QCOMPARE(second.exitCode(), 1);
        // Refused by an answer, not given up after the sender's five seconds of retrying.
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(urls.size(), 0);
        QCOMPARE(activations.size(), 0);
    }

    void anIdleConnectionIsClosedAfterItsDeadline() {
        SingleInstance first(folder());
        QVERIFY(first.becomePrimary());
        QLocalSocket idle;
        idle.connectToServer(fileIn(QStringLiteral("wexo.socket")));
        QVERIFY(idle.waitForConnected(5000));
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(idle.state(), QLocalSocket::UnconnectedState, 10000);
        // The connection may not close before SingleInstance::connectionDeadline; 100 ms of slack
        // allows for timer precision.
        QVERIFY(clock.elapsed() >= SingleInstance::connectionDeadline.count() - 100);
    }

    // A thousand connections that never send a line hold neither the primary's file descriptors
    // nor its socket: `wexo URL` still gets through while they are open. With the process short
    // of file descriptors, accepting fails and the server closes its socket; it is made again.
    void aThousandIdleConnectionsDoNotLockOthersOut_data() {
        QTest::addColumn<bool>("fewFileDescriptors");
        QTest::newRow("the usual limit") << false;
        QTest::newRow("out of file descriptors") << true;
    }

    void aThousandIdleConnectionsDoNotLockOthersOut() {
        QFETCH(bool, fewFileDescriptors);
        SingleInstance first(folder());
        QVERIFY(first.becomePrimary());
        QSignalSpy urls(&first, &SingleInstance::urlReceived);

        // Each condition is logged once.
        if (fewFileDescriptors) {
            // ignoreMessage also makes each expected warning required, so a case fails if its
            // condition is never logged.
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^stopped listening for other")));
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^listening for other .* again")));
        } else {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^more than 16 connections")));
        }
        QProcess idle;
        startChild(idle, {QStringLiteral("--idle-connections"), folder(), QStringLiteral("1000")});
        QVERIFY(idle.waitForStarted());
        // Taken after the child has started, so its pipes are already counted and the later peak
        // measures only what the primary adds while accepting.
        const qsizetype baseline = openFileDescriptors();
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
        if (fewFileDescriptors) {
            rlimit few = saved;
            // Leaves only four free descriptors for accepted connections, so accepting runs out of
            // descriptors while the thousand connections arrive.
            few.rlim_cur = rlim_t(baseline + 4);
            QCOMPARE(setrlimit(RLIMIT_NOFILE, &few), 0);
        }
        qsizetype mostOpen = baseline;
        // Samples the descriptor count on every poll until the child reports that all of its
        // connections have connected or failed. mostOpen keeps the peak.
        const bool settled = QTest::qWaitFor(
            [&] {
                mostOpen = std::max(mostOpen, openFileDescriptors());
                return idle.canReadLine();
            },
            20000);
        // The limit is restored before any check that could end the case early, so a failure does
        // not leave later cases short of descriptors.
        setrlimit(RLIMIT_NOFILE, &saved);
        QVERIFY(settled);
        QCOMPARE(idle.readLine().trimmed(), QByteArray("settled"));
        // The held connections, plus a little room for the pipes and sockets of the test itself.
        QVERIFY2(mostOpen <= baseline + SingleInstance::maxOpenConnections + 4,
                 qPrintable(QStringLiteral("%1 open, %2 before").arg(mostOpen).arg(baseline)));

        QProcess second;
        startChild(second, {QStringLiteral("--forward"), folder(), QStringLiteral("wexo://auth?code=3")});
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 10000);
        // The idle child is killed only after the forward has finished, so the URL got through
        // while all of its connections were still open.
        idle.kill();
        idle.waitForFinished();
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(urls.size(), 1);
        QCOMPARE(urls.first().first().toString(), QStringLiteral("wexo://auth?code=3"));
        // In the short-of-descriptors row the server closed its socket, so this shows that the
        // socket file was made again.
        QVERIFY(QFileInfo::exists(fileIn(QStringLiteral("wexo.socket"))));
    }

    // A socket whose file was removed (by a cleaner of temporary files, say) is made again, and
    // a later process reaches the first through it.
    void aRemovedSocketFileIsMadeAgain() {
        SingleInstance first(folder());
        QVERIFY(first.becomePrimary());
        QSignalSpy urls(&first, &SingleInstance::urlReceived);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^stopped listening for other .* removed")));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^listening for other .* again")));
        QVERIFY(QFile::remove(fileIn(QStringLiteral("wexo.socket"))));
        // Polls until the primary has noticed the removal and listens again at the same path.
        QTRY_VERIFY(QFileInfo::exists(fileIn(QStringLiteral("wexo.socket"))));

        QProcess second;
        startChild(second, {QStringLiteral("--forward"), folder(), QStringLiteral("wexo://auth?code=4")});
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 10000);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(urls.size(), 1);
    }

    // While nothing happens the first process sleeps: keeping its socket costs no wakeups.
    void anIdlePrimaryDoesNotWakeUp() {
        QProcess first;
        startChild(first, {QStringLiteral("--hold-primary"), folder()});
        QVERIFY(first.waitForReadyRead(10000));
        QCOMPARE(first.readLine().trimmed(), QByteArray("primary"));
        const std::optional<qint64> before = mainThreadSleeps(first.processId());
        // 3.5 seconds: a timer firing once a second would add at least three voluntary switches.
        QTest::qWait(3500);
        const std::optional<qint64> after = mainThreadSleeps(first.processId());
        // The child is killed before the check, so it never outlives a failing case.
        first.kill();
        first.waitForFinished();
        QVERIFY(before && after);
        // A check once a second would add three.
        QVERIFY2(*after - *before <= 1, qPrintable(QStringLiteral("woke up %1 times").arg(*after - *before)));
    }

    void anOversizedMessageIsDropped() {
        SingleInstance first(folder());
        QVERIFY(first.becomePrimary());
        QSignalSpy urls(&first, &SingleInstance::urlReceived);
        QLocalSocket socket;
        socket.connectToServer(fileIn(QStringLiteral("wexo.socket")));
        QVERIFY(socket.waitForConnected(5000));
        // maxMessageBytes + 100 bytes with no line break. The primary must close the connection
        // without delivering anything, and no answer line is read here.
        socket.write(QByteArray(SingleInstance::maxMessageBytes + 100, 'a'));
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState, 5000);
        QCOMPARE(urls.size(), 0);
    }
};

int main(int argc, char** argv) {
    // The application object is created before the mode is chosen, because the child modes run its
    // event loop and the tests' QTRY and QSignalSpy waits need it too.
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // Child modes are recognised only with their exact argument counts. Any other command line
    // runs the test suite with the usual QTest options.
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--hold-primary"))
        return holdPrimaryChild(arguments[2]);
    if (arguments.size() == 4 && arguments[1] == QLatin1String("--forward"))
        return forwardChild(arguments[2], arguments[3]);
    if (arguments.size() == 4 && arguments[1] == QLatin1String("--idle-connections"))
        return idleConnectionsChild(arguments[2], arguments[3].toInt());
    SingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SingleInstanceTest.moc"
