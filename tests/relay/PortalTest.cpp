/*
 * Checks the relay's sign-in portal through RelayHarness. Loading /login with the accepted
 * callback gives an HTML page and a code, the code is exchanged at /api/auth/exchange for an
 * access token and a refresh token, and /api/auth/refresh issues a new access token. advanceMs
 * moves the harness's clock, so expiry is tested without waiting: access tokens expire at the
 * configured TTL and codes after five minutes. Other tests check that refused callbacks are
 * HTML-escaped on the error page, that a code works only once, and which error string each
 * malformed body gets.
 */
#include "RelayHarness.h"

#include "core/TokenPayload.h"

#include <QJsonDocument>
#include <QTest>

using wexo::test::RelayHarness;

namespace {

// Compact JSON bytes, used as request bodies.
QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray codeBody(const QString& code) {
    return json({{QStringLiteral("code"), code}});
}

} // namespace

class PortalTest : public QObject {
    Q_OBJECT

private slots:
    void fullSignInIssuesWorkingTokens() {
        wexo::relay::RelayServer::Options options;
        // Access tokens live 600 seconds, which the expiry checks below count from.
        options.tokenTtlSeconds = 600;
        options.delayMs = 0;
        RelayHarness h(options);
        QVERIFY(h.start());

        const auto page = h.get(QStringLiteral("/login?callbackUrl=wexo://auth"));
        QCOMPARE(page.status, 200);
        QVERIFY(page.header("Content-Type").startsWith("text/html"));
        QCOMPARE(page.header("Cache-Control"), QByteArray("no-store"));
        QVERIFY(page.body.startsWith("<!DOCTYPE html>"));
        QVERIFY(page.body.trimmed().endsWith("</html>"));
        QVERIFY(page.body.contains(">Continue</a>"));

        const QString code = h.loginCode();
        QVERIFY(!code.isEmpty());
        // Two loads give two different codes, so each code is fresh.
        QVERIFY(code != h.loginCode()); // every page load gets a fresh code

        const auto exchanged = h.post(QStringLiteral("/api/auth/exchange"), codeBody(code));
        QCOMPARE(exchanged.status, 200);
        const QString access = exchanged.json().value(QStringLiteral("access_token")).toString();
        const QString refresh = exchanged.json().value(QStringLiteral("refresh_token")).toString();
        QVERIFY(!refresh.isEmpty());

        // An access token is three dot-separated parts; the first two are decoded as JSON to read
        // the algorithm and the claims.
        const QStringList segments = access.split(u'.');
        QCOMPARE(segments.size(), 3);
        const auto header = wexo::decodeTokenPayload(segments[0]);
        QVERIFY(header);
        QCOMPARE(header->value(QStringLiteral("alg")).toString(), QStringLiteral("HS256"));
        const auto claims = wexo::decodeTokenPayload(segments[1]);
        QVERIFY(claims);
        QCOMPARE(claims->value(QStringLiteral("sub")).toString(), QStringLiteral("dev-user"));
        QCOMPARE(claims->value(QStringLiteral("userId")).toString(), QStringLiteral("dev-user"));
        // exp is in seconds: harness milliseconds divided by 1000, plus the 600-second TTL.
        QCOMPARE(claims->value(QStringLiteral("exp")).toInteger(), h.nowMs() / 1000 + 600);

        const QByteArray question = json({{QStringLiteral("prompt"), QStringLiteral("hi")}});
        QCOMPARE(h.post(QStringLiteral("/"), question, RelayHarness::bearer(access)).status, 200);

        // 601,000 ms is one second past the TTL. The old access token gets 401, while the refresh
        // token still gets a new one.
        h.advanceMs(601'000); // the access token has expired; the refresh token still works
        QCOMPARE(h.post(QStringLiteral("/"), question, RelayHarness::bearer(access)).status, 401);
        const auto refreshed =
            h.post(QStringLiteral("/api/auth/refresh"), json({{QStringLiteral("refresh_token"), refresh}}));
        QCOMPARE(refreshed.status, 200);
        const QString renewed = refreshed.json().value(QStringLiteral("access_token")).toString();
        const auto renewedClaims = wexo::decodeTokenPayload(renewed.section(u'.', 1, 1));
        QVERIFY(renewedClaims);
        // The new exp counts from the advanced clock, so it lies 601 seconds after the first
        // token's exp.
        QCOMPARE(renewedClaims->value(QStringLiteral("exp")).toInteger(), h.nowMs() / 1000 + 600);
        QCOMPARE(h.post(QStringLiteral("/"), question, RelayHarness::bearer(renewed)).status, 200);
    }

    void loginRejectsOtherCallbacksAndEscapesThem_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("escaped");
        // An empty QByteArray is contained in any body, so this row checks only the 400 page and
        // the absence of a code link and raw tags.
        QTest::newRow("no callback") << QString() << QByteArray();
        // Same scheme, other host: only the exact callback is accepted.
        QTest::newRow("other host") << QStringLiteral("?callbackUrl=wexo://evil")
                                    << QByteArray("wexo://evil");
        QTest::newRow("web page") << QStringLiteral("?callbackUrl=https%3A%2F%2Fexample.com%2F")
                                  << QByteArray("https://example.com/");
        // The percent-decoded callback comes back HTML-escaped; the "&amp;" in it becomes
        // "&amp;amp;", which shows that & is escaped too.
        QTest::newRow("markup") << QStringLiteral(
                                       "?callbackUrl=%3Cscript%3Ealert(%22x%22)%3C%2Fscript%3E%26amp%3B")
                                << QByteArray("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&amp;amp;");
        QTest::newRow("attribute") << QStringLiteral(
                                          "?callbackUrl=%22%3E%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E")
                                   << QByteArray("&quot;&gt;&lt;img src=x onerror=alert(1)&gt;");
    }

    void loginRejectsOtherCallbacksAndEscapesThem() {
        QFETCH(QString, query);
        QFETCH(QByteArray, escaped);
        RelayHarness h;
        QVERIFY(h.start());
        const auto page = h.get(QStringLiteral("/login") + query);
        // Each refused callback gives a 400 HTML page with no code link, and its text appears only
        // in escaped form.
        QCOMPARE(page.status, 400);
        QVERIFY(page.body.startsWith("<!DOCTYPE html>"));
        QVERIFY(!page.body.contains("code="));
        QVERIFY(page.body.contains(escaped));
        QVERIFY(!page.body.contains("<script"));
        QVERIFY(!page.body.contains("<img"));
    }

    void codesAreSingleUseAndExpire_data() {
        QTest::addColumn<qint64>("waitMs");
        QTest::addColumn<int>("status");
        QTest::newRow("at once") << qint64(0) << 200;
        // 300,000 ms is still accepted and 300,001 ms is refused, so a code is valid up to and
        // including five minutes.
        QTest::newRow("at five minutes") << qint64(300'000) << 200;
        QTest::newRow("after five minutes") << qint64(300'001) << 400;
    }

    void codesAreSingleUseAndExpire() {
        QFETCH(qint64, waitMs);
        QFETCH(int, status);
        RelayHarness h;
        QVERIFY(h.start());
        const QString code = h.loginCode();
        h.advanceMs(waitMs);
        const auto first = h.post(QStringLiteral("/api/auth/exchange"), codeBody(code));
        QCOMPARE(first.status, status);
        // The second exchange is refused with invalid_grant and no token, whether the first one
        // succeeded or the code had already expired.
        const auto second = h.post(QStringLiteral("/api/auth/exchange"), codeBody(code));
        QCOMPARE(second.status, 400);
        QCOMPARE(second.json().value(QStringLiteral("error")).toString(), QStringLiteral("invalid_grant"));
        QVERIFY(!second.body.contains("access_token"));
    }

    void malformedRequestsAreRefused_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QString exchange = QStringLiteral("/api/auth/exchange");
        const QString refresh = QStringLiteral("/api/auth/refresh");
        // Bodies that are empty, not JSON, not an object, or whose code is not a string get
        // invalid_request; a well-formed but unknown code gets invalid_grant.
        QTest::newRow("exchange empty") << exchange << QByteArray() << 400 << "invalid_request";
        QTest::newRow("exchange not json") << exchange << QByteArray("code=abc") << 400 << "invalid_request";
        QTest::newRow("exchange array") << exchange << QByteArray(R"(["abc"])") << 400 << "invalid_request";
        QTest::newRow("exchange number")
            << exchange << QByteArray(R"({"code":5})") << 400 << "invalid_request";
        QTest::newRow("exchange unknown code")
            << exchange << QByteArray(R"({"code":"abc"})") << 400 << "invalid_grant";
        QTest::newRow("refresh empty object") << refresh << QByteArray("{}") << 400 << "invalid_request";
        QTest::newRow("refresh null")
            << refresh << QByteArray(R"({"refresh_token":null})") << 400 << "invalid_request";
        // An unknown refresh token gets 401, where an unknown code gets 400.
        QTest::newRow("refresh unknown")
            << refresh << QByteArray(R"({"refresh_token":"abc"})") << 401 << "invalid_grant";
    }

    void malformedRequestsAreRefused() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        RelayHarness h;
        QVERIFY(h.start());
        // Posted without an Authorization header; only the body differs between rows.
        const auto result = h.post(path, body);
        QCOMPARE(result.status, status);
        QCOMPARE(result.json().value(QStringLiteral("error")).toString(), error);
    }

    void anAccessTokenIsNoRefreshToken() {
        RelayHarness h;
        QVERIFY(h.start());
        const auto tokens = h.signIn();
        QVERIFY(!tokens.access.isEmpty());
        // An access token sent as a refresh token is refused with 401, so a token of one kind
        // cannot stand in for the other.
        QCOMPARE(h.post(QStringLiteral("/api/auth/refresh"),
                        json({{QStringLiteral("refresh_token"), tokens.access}}))
                     .status,
                 401);
    }
};

QTEST_GUILESS_MAIN(PortalTest)
#include "PortalTest.moc"
