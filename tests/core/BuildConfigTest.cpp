/*
 * Tests the rule that decides which service addresses the build may contact. The table expects
 * https with a host to pass and plain http to pass only for loopback hosts. A second test checks
 * that each address compiled into this build meets the same rule.
 */
#include "core/BuildConfig.h"

#include <QTest>

using namespace wexo;

class BuildConfigTest : public QObject {
    Q_OBJECT

private slots:
    // The rows probe the edges: scheme case is ignored, any 127.x.x.x address and [::1] count as
    // loopback, and user info is ignored. Names that merely begin with a loopback address or with
    // localhost are treated as remote.
    void allowsHttpsAndLoopbackHttpOnly_data() {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << QByteArray("https://relay.example.com/v1") << true;
        QTest::newRow("https upper case") << QByteArray("HTTPS://Relay.Example.com") << true;
        QTest::newRow("http 127.0.0.1") << QByteArray("http://127.0.0.1:8377/track") << true;
        QTest::newRow("http 127.1.2.3") << QByteArray("http://127.1.2.3/") << true;
        QTest::newRow("http ::1") << QByteArray("http://[::1]:8377/") << true;
        QTest::newRow("http localhost") << QByteArray("http://localhost:8377") << true;
        QTest::newRow("http with user on loopback") << QByteArray("http://key@127.0.0.1:8377/1") << true;
        QTest::newRow("http remote") << QByteArray("http://relay.example.com/") << false;
        QTest::newRow("http private address") << QByteArray("http://192.168.1.10/") << false;
        QTest::newRow("http loopback-looking name") << QByteArray("http://127.0.0.1.example.com/") << false;
        QTest::newRow("http localhost subdomain") << QByteArray("http://localhost.example.com/") << false;
        QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1/") << false;
        // https with an empty host is refused even though the scheme itself is allowed.
        QTest::newRow("no host") << QByteArray("https:///path") << false;
        QTest::newRow("relative") << QByteArray("/track") << false;
        QTest::newRow("empty") << QByteArray("") << false;
    }

    void allowsHttpsAndLoopbackHttpOnly() {
        QFETCH(QByteArray, url);
        QFETCH(bool, allowed);
        // The bytes are decoded as UTF-8 before QUrl parses them, so an empty or relative string
        // gives a URL with no scheme or host.
        QCOMPARE(BuildConfig::isAllowedServiceUrl(QUrl(QString::fromUtf8(url))), allowed);
    }

    // Whatever this build was configured with passed the same rule at configure time.
    void configuredAddressesAreAllowed() {
        QVERIFY(BuildConfig::isAllowedServiceUrl(BuildConfig::relayUrl()));
        QVERIFY(BuildConfig::isAllowedServiceUrl(BuildConfig::portalUrl()));
        // Analytics and crash addresses only have to pass when their token or DSN is set; an empty
        // value exempts them.
        QVERIFY(BuildConfig::analyticsToken().isEmpty() ||
                BuildConfig::isAllowedServiceUrl(BuildConfig::analyticsUrl()));
        QVERIFY(BuildConfig::crashDsn().isEmpty() ||
                BuildConfig::isAllowedServiceUrl(QUrl(BuildConfig::crashDsn())));
        QVERIFY(!BuildConfig::version().isEmpty());
        QVERIFY(!BuildConfig::buildNumber().isEmpty());
    }
};

QTEST_GUILESS_MAIN(BuildConfigTest)
#include "BuildConfigTest.moc"
