// The relay's small rules: which history is replayed, what an upstream error body says, which
// local model is picked, and what the settings file may hold.

#include "LocalModelProbe.h"
#include "RelayConfig.h"
#include "ReplayHistory.h"
#include "UpstreamFailure.h"

#include <QTemporaryDir>
#include <QTest>

using wexo::relay::ConversationTurn;
using wexo::relay::LocalModelProbe;
using wexo::relay::RelayConfig;
using wexo::relay::ReplayHistory;
using wexo::relay::UpstreamFailure;
using wexo::relay::UpstreamKind;

Q_DECLARE_METATYPE(wexo::relay::ConversationTurn)

namespace {

ConversationTurn turn(int number, bool image, int outputBytes = 30) {
    return {QStringLiteral("resp_%1").arg(number),
            QStringLiteral("resp_%1").arg(number - 1),
            number,
            QStringLiteral("Turn %1").arg(number),
            image ? QStringLiteral("iVBORw0KGgo%1").arg(number) : QString(),
            QString(outputBytes, u'x'),
            {}};
}

QList<int> numbers(const QList<ConversationTurn>& turns) {
    QList<int> result;
    for (const ConversationTurn& t : turns)
        result.append(t.number);
    return result;
}

QList<int> withImages(const QList<ConversationTurn>& turns) {
    QList<int> result;
    for (const ConversationTurn& t : turns)
        if (!t.image.isEmpty())
            result.append(t.number);
    return result;
}

} // namespace

class RelayRulesTest : public QObject {
    Q_OBJECT

private slots:
    void replayedHistory_data() {
        QTest::addColumn<QList<ConversationTurn>>("earlier");
        QTest::addColumn<bool>("questionImage");
        QTest::addColumn<int>("context");
        QTest::addColumn<QList<int>>("keptTurns");
        QTest::addColumn<QList<int>>("keptImages");
        const QList<ConversationTurn> fourWithImages{turn(1, true), turn(2, true), turn(3, true),
                                                     turn(4, true)};
        QTest::newRow("the question's screenshot and the two newest before it")
            << fourWithImages << true << 100000 << QList<int>{1, 2, 3, 4} << QList<int>{3, 4};
        QTest::newRow("a question without a screenshot: the three newest")
            << fourWithImages << false << 100000 << QList<int>{1, 2, 3, 4} << QList<int>{2, 3, 4};
        QTest::newRow("turns without screenshots do not use up the allowance")
            << QList<ConversationTurn>{turn(1, true), turn(2, true), turn(3, false), turn(4, false)} << true
            << 100000 << QList<int>{1, 2, 3, 4} << QList<int>{1, 2};
        // 4096 tokens: a quarter for the answer, 2 for the question; each turn is 1,002.
        QTest::newRow("text beyond the context: the oldest turns are left out whole")
            << QList<ConversationTurn>{turn(1, false, 3000), turn(2, false, 3000), turn(3, false, 3000),
                                       turn(4, false, 3000)}
            << false << 4096 << QList<int>{2, 3, 4} << QList<int>{};
        QTest::newRow("a newest turn too long for the context: no history, never a gap")
            << QList<ConversationTurn>{turn(1, false), turn(2, false, 12000)} << false << 4096 << QList<int>{}
            << QList<int>{};
        QTest::newRow("screenshots count against the context")
            << QList<ConversationTurn>{turn(1, true, 3), turn(2, true, 3), turn(3, true, 3)} << true << 3000
            << QList<int>{3} << QList<int>{3};
    }

    void replayedHistory() {
        QFETCH(QList<ConversationTurn>, earlier);
        QFETCH(bool, questionImage);
        QFETCH(int, context);
        QFETCH(QList<int>, keptTurns);
        QFETCH(QList<int>, keptImages);
        const auto kept = ReplayHistory::select(earlier, turn(earlier.size() + 1, questionImage), context);
        QCOMPARE(numbers(kept), keptTurns);
        QCOMPARE(withImages(kept), keptImages);
        for (const ConversationTurn& t : kept)
            QCOMPARE(t.output, earlier[t.number - 1].output);
    }

    void tokenEstimate_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("tokens");
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("three ASCII bytes") << QStringLiteral("abc") << 1;
        QTest::newRow("four ASCII bytes") << QStringLiteral("abcd") << 2;
        QTest::newRow("CJK: a token per character") << QStringLiteral("画面に何が表示されて") << 10;
    }

    void tokenEstimate() {
        QFETCH(QString, text);
        QFETCH(int, tokens);
        QCOMPARE(ReplayHistory::estimatedTokens(text), tokens);
    }

    void errorBodyMessages_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("OpenAI-style") << QByteArray(R"({"error":{"message":"Invalid API key","type":"x"}})")
                                      << QStringLiteral("Invalid API key");
        QTest::newRow("Ollama native")
            << QByteArray(R"({"error":"model 'llava' not found, try pulling it first"})")
            << QStringLiteral("model 'llava' not found, try pulling it first");
        QTest::newRow("top-level message")
            << QByteArray(R"({"message":"Too many requests"})") << QStringLiteral("Too many requests");
        QTest::newRow("plain text") << QByteArray("Bad Gateway\n  upstream down\n")
                                    << QStringLiteral("Bad Gateway upstream down");
        QTest::newRow("long page cut") << QByteArray(2000, 'a') << QString(500, u'a');
    }

    void errorBodyMessages() {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QCOMPARE(UpstreamFailure::messageFromBody(body), message);
    }

    void relayStatuses_data() {
        QTest::addColumn<int>("upstreamStatus");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<int>("relayStatus");
        QTest::newRow("rate limit stays") << 429 << false << 429;
        QTest::newRow("refused key") << 401 << false << 502;
        QTest::newRow("unknown model") << 404 << false << 502;
        QTest::newRow("server error") << 500 << false << 502;
        QTest::newRow("unreachable") << 0 << false << 502;
        QTest::newRow("silent") << 0 << true << 504;
    }

    void relayStatuses() {
        QFETCH(int, upstreamStatus);
        QFETCH(bool, timedOut);
        QFETCH(int, relayStatus);
        QCOMPARE((UpstreamFailure{upstreamStatus, {}, timedOut}.relayStatus()), relayStatus);
    }

    void localModelChoice_data() {
        QTest::addColumn<QByteArray>("models");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("a vision model first")
            << QByteArray(R"({"data":[{"id":"qwen2.5:7b"},{"id":"llava:13b"}]})")
            << QStringLiteral("llava:13b");
        QTest::newRow("qwen VL") << QByteArray(R"({"data":[{"id":"mistral"},{"id":"qwen2.5vl:7b"}]})")
                                 << QStringLiteral("qwen2.5vl:7b");
        QTest::newRow("no vision name")
            << QByteArray(R"({"data":[{"id":"mistral"},{"id":"phi3"}]})") << QString();
        QTest::newRow("none") << QByteArray(R"({"data":[]})") << QString();
        QTest::newRow("not JSON") << QByteArray("<html>") << QString();
    }

    void localModelChoice() {
        QFETCH(QByteArray, models);
        QFETCH(QString, chosen);
        QCOMPARE(LocalModelProbe::pickModel(models), chosen);
    }

    void settingsFile_data() {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("error"); // empty: loads and validates
        QTest::newRow("full") << QByteArray("[upstream]\nurl=https://api.example.com/v1\nkind=responses\n"
                                            "model=m\nkey=env:EXAMPLE_KEY\ncontext=32000\n")
                              << QString();
        QTest::newRow("unknown kind")
            << QByteArray("[upstream]\nurl=http://127.0.0.1:1/v1\nkind=chat\nmodel=m\n")
            << QStringLiteral("kind must be chat-completions or responses");
        QTest::newRow("key in the file")
            << QByteArray("[upstream]\nurl=http://127.0.0.1:1/v1\nmodel=m\nkey=sk-123\n")
            << QStringLiteral("the key must be \"keyring\" or \"env:NAME\"");
        QTest::newRow("password in the URL")
            << QByteArray("[upstream]\nurl=https://me:sk-123@api.example.com/v1\nmodel=m\n")
            << QStringLiteral("must not hold a user name or password");
        QTest::newRow("no model") << QByteArray("[upstream]\nurl=http://127.0.0.1:1/v1\n")
                                  << QStringLiteral("the upstream needs a model");
        QTest::newRow("context not a number")
            << QByteArray("[upstream]\nurl=http://127.0.0.1:1/v1\nmodel=m\ncontext=big\n")
            << QStringLiteral("context must be a number of tokens");
    }

    void settingsFile() {
        QFETCH(QByteArray, contents);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("relay.conf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        QString problem;
        const auto config = RelayConfig::load(path, &problem);
        const bool valid = config && config->validate(&problem);
        if (error.isEmpty()) {
            QVERIFY2(valid, qPrintable(problem));
            QCOMPARE(config->url, QUrl(QStringLiteral("https://api.example.com/v1")));
            QCOMPARE(config->kind, UpstreamKind::Responses);
            QCOMPARE(config->keySource, QStringLiteral("env:EXAMPLE_KEY"));
            QCOMPARE(config->contextTokens, 32000);
        } else {
            QVERIFY(!valid);
            QVERIFY2(problem.contains(error), qPrintable(problem));
        }
    }

    void noSettingsFileIsNoUpstream() {
        QString problem;
        const auto config = RelayConfig::load(QStringLiteral("/nonexistent/relay.conf"), &problem);
        QVERIFY(config);
        QVERIFY(config->url.isEmpty());
    }
};

QTEST_GUILESS_MAIN(RelayRulesTest)
#include "RelayRulesTest.moc"
