// Where the application finds its user's relay: the settings' address, the runtime file a running
// relay publishes, the build's address; and the real wexo-relay found through its runtime file.
#include "core/RelayLocator.h"
#include "core/RelayConnection.h"
#include "support/RelayProcess.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace wexo;
using namespace wexo::test;
using namespace Qt::StringLiterals;
using Source = RelayLocator::Source;

Q_DECLARE_METATYPE(wexo::RelayLocator::Source)

namespace {

const QUrl kBuildRelay(QStringLiteral("http://127.0.0.1:8377/"));
const QUrl kBuildPortal(QStringLiteral("http://127.0.0.1:8377"));

QString runtimeFile() {
    return qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/wexo/relay");
}

void setSetting(const QVariant& value) {
    QSettings settings(QStringLiteral("Wexo"), QStringLiteral("Wexo"));
    if (value.isValid())
        settings.setValue(RelayLocator::settingsKey, value);
    else
        settings.remove(RelayLocator::settingsKey);
}

// The sign-in page at a portal: its status and body.
std::pair<int, QByteArray> signInPage(const QUrl& portal) {
    QNetworkAccessManager network;
    QUrl url = portal;
    url.setPath(QStringLiteral("/login"));
    url.setQuery(QStringLiteral("callbackUrl=wexo://auth"));
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(20000))
        return {0, {}};
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

// Whether the connection finds a relay answering.
bool reaches(RelayConnection& connection) {
    std::optional<bool> answered;
    QObject context;
    connection.reach(&context, [&](bool answering) { answered = answering; });
    return QTest::qWaitFor([&] { return answered.has_value(); }, 30000) && *answered;
}

// A connection that never starts a relay of its own.
RelayConnection::Options options(const RelayLocator& locator) {
    return {locator, {QStringLiteral("/nonexistent/wexo-relay")}, std::chrono::seconds(20)};
}

} // namespace

class RelayLocatorTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        setSetting({});
        QFile::remove(runtimeFile());
    }

    void settingsThenRuntimeFileThenBuild() {
        const RelayLocator locator(kBuildRelay, kBuildPortal);
        QCOMPARE(locator.runtimeFile(), runtimeFile());
        QVERIFY(publishRelay(runtimeFile(), "http://127.0.0.1:40001/\n"));
        setSetting(QStringLiteral("https://relay.example.org/wexo/"));

        RelayLocator::Address found = locator.locate();
        QCOMPARE(found.source, Source::Settings);
        QCOMPARE(found.relayUrl, QUrl(QStringLiteral("https://relay.example.org/wexo/")));
        // The build's portal is its relay: it moves with it.
        QCOMPARE(found.portalUrl, QUrl(QStringLiteral("https://relay.example.org")));

        setSetting({});
        found = locator.locate();
        QCOMPARE(found.source, Source::RuntimeFile);
        QCOMPARE(found.relayUrl, QUrl(QStringLiteral("http://127.0.0.1:40001/")));
        QCOMPARE(found.portalUrl, QUrl(QStringLiteral("http://127.0.0.1:40001")));

        QVERIFY(QFile::remove(runtimeFile()));
        found = locator.locate();
        QCOMPARE(found.source, Source::Build);
        QCOMPARE(found.relayUrl, kBuildRelay);
        QCOMPARE(found.portalUrl, kBuildPortal);
    }

    void aPortalOfItsOwnStaysWhereItIs() {
        const QUrl portal(QStringLiteral("https://portal.example.com"));
        QVERIFY(publishRelay(runtimeFile(), "http://127.0.0.1:40001/\n"));
        const RelayLocator::Address found = RelayLocator(kBuildRelay, portal).locate();
        QCOMPARE(found.relayUrl, QUrl(QStringLiteral("http://127.0.0.1:40001/")));
        QCOMPARE(found.portalUrl, portal);
    }

    void settingsAddresses_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("found"); // empty: ignored, the runtime file's address is used
        QTest::newRow("https elsewhere")
            << QVariant(u"https://relay.example.org"_s) << u"https://relay.example.org/"_s;
        QTest::newRow("http on loopback")
            << QVariant(u"http://127.0.0.1:9000"_s) << u"http://127.0.0.1:9000/"_s;
        QTest::newRow("http to localhost")
            << QVariant(u"http://localhost:9000/"_s) << u"http://localhost:9000/"_s;
        QTest::newRow("plain http elsewhere") << QVariant(u"http://relay.example.org/"_s) << QString();
        QTest::newRow("plain http to a LAN address") << QVariant(u"http://192.168.1.20:8377/"_s) << QString();
        QTest::newRow("another scheme") << QVariant(u"ftp://127.0.0.1/"_s) << QString();
        QTest::newRow("no address") << QVariant(u"relay"_s) << QString();
        QTest::newRow("empty") << QVariant(QString()) << QString();
        QTest::newRow("with a password") << QVariant(u"https://me:secret@relay.example.org/"_s) << QString();
        QTest::newRow("a number") << QVariant(8377) << QString();
    }

    void settingsAddresses() {
        QFETCH(QVariant, value);
        QFETCH(QString, found);
        QVERIFY(publishRelay(runtimeFile(), "http://127.0.0.1:40001/\n"));
        setSetting(value);
        const RelayLocator::Address address = RelayLocator(kBuildRelay, kBuildPortal).locate();
        if (found.isEmpty()) {
            QCOMPARE(address.source, Source::RuntimeFile);
            QCOMPARE(address.relayUrl, QUrl(QStringLiteral("http://127.0.0.1:40001/")));
        } else {
            QCOMPARE(address.source, Source::Settings);
            QCOMPARE(address.relayUrl, QUrl(found));
        }
    }

    void runtimeFiles_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("permissions"); // octal mode bits of the file
        QTest::addColumn<QString>("found");   // empty: ignored, the build's address is used
        const QString port = u"http://127.0.0.1:40001/"_s;
        QTest::newRow("as the relay writes it") << QByteArray("http://127.0.0.1:40001/\n") << 0600 << port;
        QTest::newRow("without the final slash") << QByteArray("http://127.0.0.1:40001") << 0600 << port;
        QTest::newRow("readable by others") << QByteArray("http://127.0.0.1:40001/\n") << 0644 << port;
        QTest::newRow("group may write") << QByteArray("http://127.0.0.1:40001/\n") << 0620 << QString();
        QTest::newRow("anyone may write") << QByteArray("http://127.0.0.1:40001/\n") << 0602 << QString();
        QTest::newRow("garbage") << QByteArray("\x7f"
                                               "ELF\x02\x01\x01")
                                 << 0600 << QString();
        QTest::newRow("empty") << QByteArray() << 0600 << QString();
        QTest::newRow("another host") << QByteArray("http://10.0.0.1:40001/\n") << 0600 << QString();
        QTest::newRow("localhost") << QByteArray("http://localhost:40001/\n") << 0600 << QString();
        QTest::newRow("https") << QByteArray("https://127.0.0.1:40001/\n") << 0600 << QString();
        QTest::newRow("with a path") << QByteArray("http://127.0.0.1:40001/x\n") << 0600 << QString();
        QTest::newRow("port 0") << QByteArray("http://127.0.0.1:0/\n") << 0600 << QString();
        QTest::newRow("port too high") << QByteArray("http://127.0.0.1:70000/\n") << 0600 << QString();
        QTest::newRow("two lines") << QByteArray("http://127.0.0.1:40001/\nhttp://127.0.0.1:40002/\n") << 0600
                                   << QString();
        QTest::newRow("a long line") << QByteArray("http://127.0.0.1:40001/") + QByteArray(300, ' ') + '\n'
                                     << 0600 << QString();
    }

    void runtimeFiles() {
        QFETCH(QByteArray, content);
        QFETCH(int, permissions);
        QFETCH(QString, found);
        QVERIFY(publishRelay(runtimeFile(), content));
        QCOMPARE(::chmod(QFile::encodeName(runtimeFile()).constData(), static_cast<mode_t>(permissions)), 0);
        const RelayLocator::Address address = RelayLocator(kBuildRelay, kBuildPortal).locate();
        if (found.isEmpty()) {
            QCOMPARE(address.source, Source::Build);
            QCOMPARE(address.relayUrl, kBuildRelay);
        } else {
            QCOMPARE(address.source, Source::RuntimeFile);
            QCOMPARE(address.relayUrl, QUrl(found));
        }
    }

    void aRuntimeFileThatIsALinkIsIgnored() {
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("relay"));
        QVERIFY(publishRelay(target, "http://127.0.0.1:40001/\n"));
        QVERIFY(publishRelay(runtimeFile(), {}));
        QVERIFY(QFile::remove(runtimeFile()));
        QVERIFY(QFile::link(target, runtimeFile()));
        QCOMPARE(RelayLocator(kBuildRelay, kBuildPortal).locate().source, Source::Build);
    }

    void aRuntimeFileOfAnotherUserIsIgnored() {
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        QVERIFY(publishRelay(runtimeFile(), "http://127.0.0.1:40001/\n"));
        QCOMPARE(::chown(QFile::encodeName(runtimeFile()).constData(), 65534, 65534), 0);
        QCOMPARE(RelayLocator(kBuildRelay, kBuildPortal).locate().source, Source::Build);
    }

    // Nothing answers at an address the user chose, or at one on another machine: the words say
    // so, and no relay is started for it.
    void noRelayIsStartedForAnAddressElsewhereOrChosen_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("words");
        QUrl closed(u"http://127.0.0.1/"_s);
        closed.setPort(closedPort());
        QTest::newRow("chosen in the settings")
            << closed.toString() << kBuildRelay.toString()
            << u"Wexo's relay at %1 does not answer. Check that it runs, or remove the relay address from "
               "Wexo's settings (relay/url)."_s.arg(closed.toString());
        QTest::newRow("the build's, elsewhere")
            << QString() << u"https://relay.invalid/"_s
            << u"Wexo's relay at https://relay.invalid/ does not answer. Check your network connection."_s;
    }

    void noRelayIsStartedForAnAddressElsewhereOrChosen() {
        QFETCH(QString, setting);
        QFETCH(QString, build);
        QFETCH(QString, words);
        setSetting(setting.isEmpty() ? QVariant() : QVariant(setting));
        RelayConnection connection({RelayLocator(QUrl(build), QUrl(build)),
                                    {QStringLiteral("/bin/true")},
                                    std::chrono::seconds(20)});
        QVERIFY(!reaches(connection));
        QCOMPARE(connection.startedProcessId(), 0);
        QCOMPARE(connection.status(), RelayConnection::Status::NotRunning);
        QCOMPARE(connection.problem(), words);
    }

    // Two users' relays, each with its own runtime folder: each side finds its own.
    void twoRelaysAreEachFoundThroughTheirOwnRuntimeFile() {
        QTemporaryDir folder;
        RelayProcess first(QStringLiteral(WEXO_RELAY), folder.filePath(QStringLiteral("first")));
        RelayProcess second(QStringLiteral(WEXO_RELAY), folder.filePath(QStringLiteral("second")));
        const QUrl firstUrl = first.waitForUrl();
        const QUrl secondUrl = second.waitForUrl();
        QVERIFY(!firstUrl.isEmpty() && !secondUrl.isEmpty());
        QVERIFY(firstUrl != secondUrl);
        QVERIFY(publishRelay(first.runtimeFile(), firstUrl.toString().toLatin1() + '\n'));
        QVERIFY(publishRelay(second.runtimeFile(), secondUrl.toString().toLatin1() + '\n'));

        // Nothing answers at the build's address.
        QUrl build(QStringLiteral("http://127.0.0.1/"));
        build.setPort(closedPort());
        RelayConnection toFirst(options(RelayLocator(build, build, first.runtimeFile())));
        RelayConnection toSecond(options(RelayLocator(build, build, second.runtimeFile())));
        QVERIFY(reaches(toFirst));
        QVERIFY(reaches(toSecond));
        QCOMPARE(toFirst.relayUrl(), firstUrl);
        QCOMPARE(toSecond.relayUrl(), secondUrl);
        QCOMPARE(toFirst.status(), RelayConnection::Status::Answering);
        QVERIFY(toFirst.problem().isEmpty());
        // Each portal is its relay's: its sign-in page is served there.
        for (const QUrl& portal : {toFirst.portalUrl(), toSecond.portalUrl()}) {
            const auto [status, body] = signInPage(portal);
            QCOMPARE(status, 200);
            QVERIFY(body.contains("wexo://auth?code="));
        }
    }

    // A relay that stopped and came back on another port is found there at the next reach().
    void aRelayThatMovedIsFoundAgain() {
        QTemporaryDir folder;
        QUrl build(QStringLiteral("http://127.0.0.1/"));
        build.setPort(closedPort());
        auto relay = std::make_unique<RelayProcess>(QStringLiteral(WEXO_RELAY), folder.path());
        const QUrl before = relay->waitForUrl();
        QVERIFY(!before.isEmpty());
        const QString file = relay->runtimeFile();
        QVERIFY(publishRelay(file, before.toString().toLatin1() + '\n'));
        RelayConnection connection(options(RelayLocator(build, build, file)));
        QSignalSpy statusChanged(&connection, &RelayConnection::statusChanged);
        QVERIFY(reaches(connection));
        QCOMPARE(connection.relayUrl(), before);

        relay.reset();
        QFile::remove(file); // unless the relay removed it on its way out
        // Gone, and no program to start: the words say what is wrong and how to fix it.
        QVERIFY(!reaches(connection));
        QCOMPARE(connection.status(), RelayConnection::Status::NotRunning);
        QVERIFY2(connection.problem().contains(u"sudo apt install --reinstall wexo"_s),
                 qPrintable(connection.problem()));
        QCOMPARE(connection.relayUrl(), build);

        relay = std::make_unique<RelayProcess>(QStringLiteral(WEXO_RELAY), folder.path());
        const QUrl after = relay->waitForUrl();
        QVERIFY(!after.isEmpty());
        QVERIFY(publishRelay(file, after.toString().toLatin1() + '\n'));
        QVERIFY(reaches(connection));
        QCOMPARE(connection.relayUrl(), after);
        QVERIFY(connection.problem().isEmpty());
        QCOMPARE(statusChanged.size(), 3); // answering, not running, answering
    }
};

QTEST_GUILESS_MAIN(RelayLocatorTest)
#include "RelayLocatorTest.moc"
