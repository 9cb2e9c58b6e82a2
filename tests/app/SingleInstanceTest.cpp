#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <optional>

using namespace wexo;

namespace {

// Child modes: another process of the same user.
int holdPrimaryChild(const QString& folder) {
    SingleInstance instance(folder);
    if (!instance.becomePrimary())
        return 3;
    QTextStream(stdout) << "primary" << Qt::endl;
    return QCoreApplication::exec(); // until killed
}

int forwardChild(const QString& folder, const QString& url) {
    SingleInstance instance(folder);
    instance.forward(url, [](bool delivered) { QCoreApplication::exit(delivered ? 0 : 1); });
    return QCoreApplication::exec();
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> m_dir;

    QString folder() const { return m_dir->path(); }
    QString fileIn(const QString& name) const { return m_dir->filePath(name); }

    void startChild(QProcess& child, const QStringList& arguments) {
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), arguments);
    }

private slots:
    void init() {
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
    }

    void aSecondProcessHandsItsUrlToTheFirst_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("sign-in callback") << QStringLiteral("wexo://auth?code=Zx9-_abc");
        QTest::newRow("other URL, left to the receiver to judge")
            << QStringLiteral("https://example.com/ä?x=1");
        QTest::newRow("plain start") << QString();
    }

    void aSecondProcessHandsItsUrlToTheFirst() {
        QFETCH(QString, url);
        SingleInstance first(folder());
        QVERIFY(first.becomePrimary());
        QVERIFY(!SingleInstance(folder()).becomePrimary());
        QSignalSpy urls(&first, &SingleInstance::urlReceived);
        QSignalSpy activations(&first, &SingleInstance::activationRequested);

        QProcess second;
        startChild(second, {QStringLiteral("--forward"), folder(), url});
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 10000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        if (url.isEmpty()) {
            QCOMPARE(activations.size(), 1);
            QCOMPARE(urls.size(), 0);
        } else {
            QCOMPARE(urls.size(), 1);
            QCOMPARE(urls.first().first().toString(), url);
            QCOMPARE(activations.size(), 0);
        }
    }

    void theLockAndSocketAreTheUsersOnly() {
        SingleInstance first(folder());
        QVERIFY(first.becomePrimary());
        const QFileInfo socket(fileIn(QStringLiteral("wexo.socket")));
        QVERIFY(socket.exists());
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
        QSignalSpy urls(&first, &SingleInstance::urlReceived);
        QVERIFY(first.becomePrimary());
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 10000);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(urls.size(), 1);
        QCOMPARE(urls.first().first().toString(), QStringLiteral("wexo://auth?code=2"));
    }

    void anOversizedMessageIsDropped() {
        SingleInstance first(folder());
        QVERIFY(first.becomePrimary());
        QSignalSpy urls(&first, &SingleInstance::urlReceived);
        QLocalSocket socket;
        socket.connectToServer(fileIn(QStringLiteral("wexo.socket")));
        QVERIFY(socket.waitForConnected(5000));
        socket.write(QByteArray(SingleInstance::maxMessageBytes + 100, 'a'));
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState, 5000);
        QCOMPARE(urls.size(), 0);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--hold-primary"))
        return holdPrimaryChild(arguments[2]);
    if (arguments.size() == 4 && arguments[1] == QLatin1String("--forward"))
        return forwardChild(arguments[2], arguments[3]);
    SingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SingleInstanceTest.moc"
