#include "LocalModelProbe.h"
#include "ModelServerStandIn.h"
#include "RelayHarness.h"
#include "RelayReader.h"

#include <QTcpServer>
#include <QTest>

using wexo::relay::LocalModelProbe;
using wexo::test::askRelay;
using wexo::test::ModelServerStandIn;
using wexo::test::RelayHarness;
using wexo::test::relayQuestion;
using wexo::test::RelayReader;

namespace {

// Gets a free port by listening and returns it after the server is destroyed at the end of the
// function, so nothing listens there when the caller uses it; if listening fails it returns 1.
quint16 closedPort() {
    QTcpServer server; // free a moment ago, closed now
    return server.listen(QHostAddress::LocalHost) ? server.serverPort() : 1;
}

// Relay options that search only the given ports. delayMs is 0, as in the other relay tests that
// build options, and the second and third LocalSearch fields are passed as they stand.
wexo::relay::RelayServer::Options searchingOptions(const QList<quint16>& ports) {
    wexo::relay::RelayServer::Options options;
    options.delayMs = 0;
    options.localSearch = wexo::relay::Relay::LocalSearch{ports, 1000, {}};
    return options;
}

// Returns the completion text of one relayed question, or "(no answer)" when the reader does not
// finish or the status is not 200. A failed question then shows up as a readable mismatch in
// QCOMPARE or the startsWith check.
QString answer(RelayHarness& h, const QString& token, const QString& prompt, QObject* owner) {
    RelayReader* reader = askRelay(h, token, relayQuestion(prompt), owner);
    if (!reader->waitForFinished() || reader->status() != 200)
        return QStringLiteral("(no answer)");
    return reader->completionText();
}

} // namespace

class LocalModelsTest : public QObject {
    Q_OBJECT

private slots:
    // What Ollama says a model takes counts, not its name or its place in the list.
    void ollamasVisionModelIsChosenOverATextModelListedFirst() {
        ModelServerStandIn ollama(ModelServerStandIn::Flavor::Ollama);
        ollama.addModel(QStringLiteral("llama3:latest"), false);
        ollama.addModel(QStringLiteral("mistral-small3.1:24b"), true);
        QVERIFY(ollama.listen());
        // The closed port comes first, so find must move past a port with nothing listening and
        // still choose from the next one.
        const auto result = LocalModelProbe::find({closedPort(), ollama.port()});
        QVERIFY(result.found);
        QCOMPARE(result.found->baseUrl, ollama.baseUrl());
        QCOMPARE(result.found->model, QStringLiteral("mistral-small3.1:24b"));
        // A text model that is passed over is still reported, and the explanation stays empty once
        // a model is found.
        QCOMPARE(result.textOnly, QStringList{QStringLiteral("llama3:latest")});
        QVERIFY(result.explanation().isEmpty());
        // Only the capabilities from POST /api/show mark the second model as taking images, so
        // that request must have been made.
        QVERIFY(ollama.requests().contains(QStringLiteral("POST /api/show")));
    }

    void aVisionModelOnLlamaCppWinsOverATextOnlyOllamaAskedFirst() {
        ModelServerStandIn ollama(ModelServerStandIn::Flavor::Ollama);
        ollama.addModel(QStringLiteral("llama3:latest"), false);
        ollama.addModel(QStringLiteral("qwen2.5:7b"), false);
        QVERIFY(ollama.listen());
        ModelServerStandIn llamaCpp(ModelServerStandIn::Flavor::LlamaCpp);
        llamaCpp.addModel(QStringLiteral("gemma-3-4b-it-Q4_K_M.gguf"), true);
        QVERIFY(llamaCpp.listen());
        const auto result = LocalModelProbe::find({ollama.port(), llamaCpp.port()});
        QVERIFY(result.found);
        QCOMPARE(result.found->baseUrl, llamaCpp.baseUrl());
        QCOMPARE(result.found->model, QStringLiteral("gemma-3-4b-it-Q4_K_M.gguf"));
        QVERIFY(llamaCpp.requests().contains(QStringLiteral("GET /props")));
    }

    // llama.cpp's /props says its one model takes no images even where the name suggests it.
    void aTextOnlyLlamaCppIsNotChosen() {
        ModelServerStandIn llamaCpp(ModelServerStandIn::Flavor::LlamaCpp);
        llamaCpp.addModel(QStringLiteral("Qwen2.5-VL-7B-Instruct-Q4_K_M.gguf"), false);
        QVERIFY(llamaCpp.listen());
        const auto result = LocalModelProbe::find({llamaCpp.port()});
        QVERIFY(!result.found);
        QCOMPARE(result.textOnly, QStringList{QStringLiteral("Qwen2.5-VL-7B-Instruct-Q4_K_M.gguf")});
    }

    void onlyTextModelsAreNamedWithOneToPull() {
        ModelServerStandIn ollama(ModelServerStandIn::Flavor::Ollama);
        ollama.addModel(QStringLiteral("llama3:latest"), false);
        ollama.addModel(QStringLiteral("phi3:mini"), false);
        QVERIFY(ollama.listen());
        const auto result = LocalModelProbe::find({ollama.port()});
        QVERIFY(!result.found);
        // Both text models are listed in the order the server gave them.
        QCOMPARE(result.textOnly,
                 QStringList({QStringLiteral("llama3:latest"), QStringLiteral("phi3:mini")}));
        const QString words = result.explanation();
        QVERIFY2(words.contains(QStringLiteral("no model that takes images")), qPrintable(words));
        // The explanation joins the text-only names with ", " and suggests pulling a vision model.
        QVERIFY(words.contains(QStringLiteral("llama3:latest, phi3:mini")));
        QVERIFY(words.contains(QStringLiteral("ollama pull qwen2.5vl")));
        QVERIFY(words.contains(QStringLiteral("ollama pull llava")));
    }

    void aServerStillLoadingIsReported() {
        ModelServerStandIn llamaCpp(ModelServerStandIn::Flavor::LlamaCpp);
        llamaCpp.addModel(QStringLiteral("gemma-3-4b-it-Q4_K_M.gguf"), true);
        llamaCpp.setLoading(true);
        QVERIFY(llamaCpp.listen());
        const auto result = LocalModelProbe::find({llamaCpp.port()});
        QVERIFY(!result.found);
        // A loading server is named by host and port, since it cannot list its model.
        QCOMPARE(result.loading, QStringList{QStringLiteral("127.0.0.1:%1").arg(llamaCpp.port())});
        QVERIFY2(result.explanation().contains(QStringLiteral("still loading")),
                 qPrintable(result.explanation()));
    }

    // With nothing to report, the explanation is empty rather than a message about finding
    // nothing.
    void nothingListeningFindsNothingAndSaysNothing() {
        const auto result = LocalModelProbe::find({closedPort()});
        QVERIFY(!result.found);
        QVERIFY(result.textOnly.isEmpty());
        QVERIFY(result.explanation().isEmpty());
    }

    // No server when the relay started: canned answers, until one starts; from the next
    // question on its model answers.
    void aServerStartedLaterAnswersTheNextQuestion() {
        const quint16 port = closedPort();
        RelayHarness h(searchingOptions({port}));
        QVERIFY(h.start());
        const QString token = h.signIn().access;
        const QString canned = answer(h, token, QStringLiteral("one"), this);
        QVERIFY2(canned.startsWith(QStringLiteral("No model is connected yet")), qPrintable(canned));

        ModelServerStandIn ollama(ModelServerStandIn::Flavor::Ollama);
        ollama.addModel(QStringLiteral("llava:7b"), true);
        ollama.setAnswer(QStringLiteral("A real answer"));
        // The relay is not restarted: the next question must find the server that now listens on
        // the searched port.
        QVERIFY(ollama.listen(port));
        QCOMPARE(answer(h, token, QStringLiteral("two"), this), QStringLiteral("A real answer"));
        QCOMPARE(ollama.askedModels(), QStringList{QStringLiteral("llava:7b")});
        // The find is logged exactly once, with the model's name in the log entry's "model" field.
        const auto found = h.logLines(QStringLiteral("relay.upstream.found"));
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].value(QStringLiteral("model")).toString(), QStringLiteral("llava:7b"));

        // Found once, it stays: no more searching.
        const qsizetype requests = ollama.requests().size();
        QCOMPARE(answer(h, token, QStringLiteral("three"), this), QStringLiteral("A real answer"));
        // Counting requests before the third question shows it caused only the chat request, with
        // no new /api/tags or /api/show probe.
        QCOMPARE(ollama.requests().mid(requests), QStringList{QStringLiteral("POST /v1/chat/completions")});
    }

    void aServerStillLoadingIsToldInTheCannedAnswerUntilItIsReady() {
        ModelServerStandIn llamaCpp(ModelServerStandIn::Flavor::LlamaCpp);
        llamaCpp.addModel(QStringLiteral("gemma-3-4b-it-Q4_K_M.gguf"), true);
        llamaCpp.setLoading(true);
        llamaCpp.setAnswer(QStringLiteral("Loaded now"));
        QVERIFY(llamaCpp.listen());
        RelayHarness h(searchingOptions({llamaCpp.port()}));
        QVERIFY(h.start());
        const QString token = h.signIn().access;
        // The server answers, but only with 503 while loading, so the first question still gets
        // the canned text, which must name the server and say it is loading.
        const QString canned = answer(h, token, QStringLiteral("one"), this);
        QVERIFY2(canned.startsWith(QStringLiteral("No model is connected yet")), qPrintable(canned));
        QVERIFY2(
            canned.contains(QStringLiteral("127.0.0.1:%1 is still loading its model").arg(llamaCpp.port())),
            qPrintable(canned));
        // With loading off, the next question is passed to the model, with no restart needed.
        llamaCpp.setLoading(false);
        QCOMPARE(answer(h, token, QStringLiteral("two"), this), QStringLiteral("Loaded now"));
    }
};

QTEST_GUILESS_MAIN(LocalModelsTest)
#include "LocalModelsTest.moc"
