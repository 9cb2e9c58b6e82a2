#include "core/TokenPayload.h"

#include <QJsonDocument>
#include <QTest>

// Payload segments as a token carries them: URL-safe Base64 without padding.
static QString segment(const QByteArray& json) {
    return QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

class TokenPayloadTest : public QObject {
    Q_OBJECT

private slots:
    void decodesPayloadSegments_data() {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QByteArray>("expectedJson"); // empty: no claims

        // ">>>" and "???" encode to "Pj4+" and "Pz8/", so their URL-safe form has "-" and "_".
        const QByteArray urlSafe = R"({"sub":"a>>>b???","n":1})";
        QVERIFY(segment(urlSafe).contains(u'-') && segment(urlSafe).contains(u'_'));
        QTest::newRow("URL-safe characters") << segment(urlSafe) << urlSafe;
        QTest::newRow("one '=' missing") << segment(R"({"sub":"u"})") << QByteArray(R"({"sub":"u"})");
        QTest::newRow("two '=' missing") << segment(R"({"sub":"u12"})") << QByteArray(R"({"sub":"u12"})");
        QTest::newRow("padding present")
            << QString::fromLatin1(QByteArray(R"({"sub":"u1"})").toBase64()) << QByteArray(R"({"sub":"u1"})");
        QTest::newRow("numeric sub") << segment(R"({"sub":42})") << QByteArray(R"({"sub":42})");
        QTest::newRow("no sub") << segment(R"({"exp":1})") << QByteArray(R"({"exp":1})");
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("invalid Base64 character") << QStringLiteral("eyJzdWIiOiJ1MSJ9*") << QByteArray();
        QTest::newRow("impossible length") << QStringLiteral("eyJzd") << QByteArray();
        QTest::newRow("non-ASCII") << QStringLiteral("eyJzdWIiOiJ1MSJ9é") << QByteArray();
        QTest::newRow("JSON array") << segment("[1,2]") << QByteArray();
        QTest::newRow("JSON string") << segment(R"("sub")") << QByteArray();
        QTest::newRow("not JSON") << segment("sub=u1") << QByteArray();
        QTest::newRow("JSON with trailing garbage") << segment(R"({"sub":"u1"}x)") << QByteArray();
    }

    void decodesPayloadSegments() {
        QFETCH(QString, payload);
        QFETCH(QByteArray, expectedJson);
        const std::optional<QJsonObject> claims = wexo::decodeTokenPayload(payload);
        if (expectedJson.isEmpty()) {
            QVERIFY(!claims);
        } else {
            QVERIFY(claims);
            QCOMPARE(*claims, QJsonDocument::fromJson(expectedJson).object());
        }
    }
};

QTEST_GUILESS_MAIN(TokenPayloadTest)
#include "TokenPayloadTest.moc"
