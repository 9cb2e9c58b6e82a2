/*
 * Drives the relay as a real child process and checks it only from the outside: what it prints,
 * its exit code, the files it writes and the HTTP answers it gives. RelayServerProcess starts the
 * program on port 0 and reads the ready line to learn its address. Client signs in through the
 * login page and the exchange endpoint, then posts prompts with the bearer token, and small
 * helpers pick text and response ids out of the answer streams. Upstreams are played by
 * ScriptedHttpServer or ModelServerStandIn, whose recorded requests show what the relay sent on.
 * Tests that write relay.conf remove it once the ready line has come, so they rely on the relay
 * having read its configuration by then.
 */
#include "ModelServerStandIn.h"
#include "RelayHarness.h"

#include "support/ScriptedHttpServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>

#include <unistd.h>

using wexo::test::HttpResult;
using wexo::test::RelayHarness;

namespace {

// The switches only the test build accepts. RelayServerProcess picks the test build when any of
// them is among the arguments, and theProductHasNoTestSwitches checks that the user build refuses
// each one.
const QStringList kTestSwitches{QStringLiteral("--dev"), QStringLiteral("--delay-ms"),
                                QStringLiteral("--token-ttl")};

// The real wexo-relay program, started on a free port; its test build when a test switch is given.
class RelayServerProcess {
public:
    // Starting is asynchronous, so callers either wait for the ready line or wait until the
    // process ends. "--port 0" goes before the caller's arguments, which asks the program for any
    // free port, so the real address has to be read back from its ready line.
    explicit RelayServerProcess(QStringList arguments, const QProcessEnvironment& environment =
                                                           QProcessEnvironment::systemEnvironment()) {
        // Only whole arguments match. For example {"--log", x, "--dev"} selects the test build,
        // while {"--log", x} selects the user build.
        const bool testBuild = std::any_of(kTestSwitches.begin(), kTestSwitches.end(),
                                           [&](const QString& s) { return arguments.contains(s); });
        m_process.setProcessEnvironment(environment);
        m_process.start(testBuild ? QStringLiteral(WEXO_RELAY_TEST_PATH) : QStringLiteral(WEXO_RELAY_PATH),
                        QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    }

    // Kills a relay that is still running, because a failed QVERIFY returns from the test early
    // and would otherwise leave the program behind with its port and files.
    ~RelayServerProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Waits for the ready line and returns the address it names.
    QUrl waitForReady() {
        // Waits until a whole line has arrived or the program has exited. If it exited, the line
        // read below is empty or partial, and the match then fails.
        RelayHarness::waitUntil(
            [this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; });
        const QString line = QString::fromUtf8(m_process.readLine());
        const auto match =
            QRegularExpression(QStringLiteral(R"(^listening on (http://127\.0\.0\.1:(\d+))\n$)")).match(line);
        return match.hasMatch() && match.captured(2).toInt() > 0 ? QUrl(match.captured(1)) : QUrl();
    }

    // Sends the signal straight to the pid, so the test picks SIGTERM or SIGINT. Returns true only
    // if the process ends within the wait, exits normally rather than being killed by the signal,
    // and exits with code 0, meaning the relay handled the signal and shut itself down.
    bool stop(int signalNumber) {
        ::kill(static_cast<pid_t>(m_process.processId()), signalNumber);
        return RelayHarness::waitUntil([this] { return m_process.state() == QProcess::NotRunning; }) &&
               m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

    // Gives tests the output channels and exit status, which they read after stop or after the
    // program has ended by itself.
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

// One QNetworkAccessManager per relay address, with every request waited for synchronously through
// RelayHarness::wait, so calls return finished results in order.
class Client {
public:
    explicit Client(const QUrl& base)
        : m_base(base.toString()) {}

    // Always sends a JSON content type. The Authorization header is added only for a non-empty
    // token, so an empty token sends the request without one.
    HttpResult post(const QString& path, const QByteArray& body, const QByteArray& token = {}) {
        QNetworkRequest request(QUrl(m_base + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token);
        return RelayHarness::wait(m_network.post(request, body));
    }

    RelayHarness::Tokens signIn() {
        const HttpResult page = RelayHarness::wait(
            m_network.get(QNetworkRequest(QUrl(m_base + QStringLiteral("/login?callbackUrl=wexo://auth")))));
        const QString code = QRegularExpression(QStringLiteral("code=([A-Za-z0-9_-]+)"))
                                 .match(QString::fromUtf8(page.body))
                                 .captured(1);
        // The code's character class admits no quote or backslash, so pasting it into the JSON
        // keeps the body well formed. If no code was found, an empty code is sent and the tokens
        // come back empty, which callers check.
        const QJsonObject tokens =
            post(QStringLiteral("/api/auth/exchange"), "{\"code\":\"" + code.toLatin1() + "\"}").json();
        // A missing field becomes an empty string rather than an error.
        return {tokens.value(QStringLiteral("access_token")).toString(),
                tokens.value(QStringLiteral("refresh_token")).toString()};
    }

    // The relay's answer as raw text, with its status.
    HttpResult ask(const QString& token, const QByteArray& body) {
        // Prompts are posted to the root path, with the access token as the bearer.
        return post(QStringLiteral("/"), body, token.toLatin1());
    }

private:
    QString m_base;
    QNetworkAccessManager m_network;
};

// Parses each line on its own. A line that is not a bare JSON object gives an empty object and is
// passed over.
QString completionId(const QByteArray& stream) {
    for (const QByteArray& line : stream.split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        // Returns the id inside the first response.completed event, or an empty string if the
        // stream has none.
        if (event.value(QStringLiteral("type")).toString() == QLatin1String("response.completed"))
            return event[u"response"][u"id"].toString();
    }
    return {};
}

// Gives an empty array both for a file that cannot be opened and for an empty file, which is why
// the keyring test checks isEmpty separately.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds a chat-completions event stream: one content delta, a last chunk with finish_reason
// "stop", and the [DONE] marker, each event closed by a blank line. The text goes in unescaped, so
// it must hold no quote or backslash.
QByteArray chatStream(const QString& text) {
    return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + text.toUtf8() +
           "\"}}]}\n\ndata: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
           "data: [DONE]\n\n";
}

// Wraps an event-stream body as the single body chunk of a scripted response.
wexo::test::ScriptedHttpServer::Response eventStream(const QByteArray& body) {
    wexo::test::ScriptedHttpServer::Response response;
    response.headers = {{"Content-Type", "text/event-stream"}};
    response.body = {{body, 0}};
    return response;
}

// The text of every delta in a relay answer.
QString answerText(const QByteArray& stream) {
    // Joins the deltas in stream order, skipping non-JSON lines as completionId does. For example,
    // deltas "Local " and "answer" give "Local answer".
    QString text;
    for (const QByteArray& line : stream.split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QStringLiteral("type")).toString() == QLatin1String("response.output_text.delta"))
            text += event.value(QStringLiteral("delta")).toString();
    }
    return text;
}

// A loopback port that nothing listens on.
quint16 closedPort() {
    // Binds a free loopback port and returns its number. The listener closes when server goes out
    // of scope, so nothing is listening on that port when the relay tries it.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Joins every file, hidden ones included, in all subfolders, so a single contains call searches
// the whole folder.
QByteArray everyFileUnder(const QString& directory) {
    QByteArray contents;
    QDirIterator it(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        contents += readAll(it.next());
    return contents;
}

} // namespace

// Registers optional<Response> with the meta-type system, which QTest data columns and QFETCH
// need.
Q_DECLARE_METATYPE(std::optional<wexo::test::ScriptedHttpServer::Response>)

class ProcessTest : public QObject {
    Q_OBJECT

private slots:
    // Both rows run the same scenario and differ only in the signal that ends the relay.
    void announcesServesAndStopsOnSignal_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void announcesServesAndStopsOnSignal() {
        QFETCH(int, signalNumber);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("events.jsonl"));
        // --dev with --delay-ms 0 selects the test build.
        RelayServerProcess server({QStringLiteral("--log"), log, QStringLiteral("--dev"),
                                   QStringLiteral("--delay-ms"), QStringLiteral("0")});
        const QUrl url = server.waitForReady();
        // If the ready line never came, the relay's standard error becomes the failure message.
        QVERIFY2(url.isValid(), server.process().readAllStandardError().constData());

        Client client(url);
        const auto tokens = client.signIn();
        QVERIFY(!tokens.access.isEmpty());
        const HttpResult answer = client.ask(tokens.access, R"({"prompt":"Hello from the test"})");
        QCOMPARE(answer.status, 200);
        // A non-empty response id shows the answer stream ended with a response.completed event.
        QVERIFY(!completionId(answer.body).isEmpty());

        // The ready line was already consumed by waitForReady, so any standard output still left
        // would be extra printing after startup.
        QVERIFY(server.stop(signalNumber));
        QCOMPARE(server.process().readAllStandardOutput(), QByteArray()); // nothing after the ready line
        // trimmed drops the final newline, so one event gives exactly one element. An empty log
        // also splits into one empty element, which then fails the "kind" check because it is not
        // JSON.
        const QList<QByteArray> lines = readAll(log).trimmed().split('\n');
        QCOMPARE(lines.size(), 1);
        const QJsonObject summary = QJsonDocument::fromJson(lines[0]).object();
        QCOMPARE(summary.value(QStringLiteral("kind")).toString(), QStringLiteral("relay"));
        QCOMPARE(summary.value(QStringLiteral("prompt")).toString(), QStringLiteral("Hello from the test"));
        // The summary may hold the prompt but not the bearer token used for the request.
        QVERIFY(!lines[0].contains(tokens.access.toLatin1()));
    }

    // Both runs share the same state folder, so whatever the first relay saved must serve the
    // second.
    void stateKeepsTokensAndConversationsAcrossARestart() {
        QTemporaryDir dir;
        const QString state = dir.filePath(QStringLiteral("state"));
        const QStringList arguments{QStringLiteral("--state"), state, QStringLiteral("--dev"),
                                    QStringLiteral("--delay-ms"), QStringLiteral("0")};

        RelayHarness::Tokens tokens;
        QString responseId;
        {
            // The block ends the first relay before the second starts. If stop failed, the
            // destructor kills it.
            RelayServerProcess first(arguments);
            const QUrl url = first.waitForReady();
            QVERIFY(url.isValid());
            Client client(url);
            tokens = client.signIn();
            const HttpResult answer = client.ask(tokens.access, R"({"prompt":"first"})");
            responseId = completionId(answer.body);
            QVERIFY(!responseId.isEmpty());
            QVERIFY(first.stop(SIGTERM));
        }

        // The second relay gets a new free port, so only the state folder links the two runs.
        RelayServerProcess second(arguments);
        const QUrl url = second.waitForReady();
        QVERIFY(url.isValid());
        Client client(url);
        // previousResponseId names the first run's response. "turn 2" in the test build's answer
        // shows the earlier turn was restored.
        const HttpResult followUp =
            client.ask(tokens.access,
                       "{\"prompt\":\"second\",\"previousResponseId\":\"" + responseId.toLatin1() + "\"}");
        QCOMPARE(followUp.status, 200);
        QVERIFY(followUp.body.contains("turn 2"));
        // The refresh token issued before the restart must still be accepted and give a new access
        // token.
        const HttpResult refreshed = client.post(QStringLiteral("/api/auth/refresh"),
                                                 "{\"refresh_token\":\"" + tokens.refresh.toLatin1() + "\"}");
        QCOMPARE(refreshed.status, 200);
        QVERIFY(!refreshed.json().value(QStringLiteral("access_token")).toString().isEmpty());

        // The folder is the user's alone, and no refresh token is written in clear.
        QCOMPARE(QFileInfo(state).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
        // QDir::Files without QDir::Hidden leaves hidden files out of this scan.
        QDirIterator files(state, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext())
            QVERIFY(!readAll(files.next()).contains(tokens.refresh.toLatin1()));
    }

    // With no --state and no test switch, the user build keeps nothing across a restart, so the
    // old token gets 401.
    void withoutStateARestartForgetsEverything() {
        QString token;
        {
            RelayServerProcess first({});
            const QUrl url = first.waitForReady();
            QVERIFY(url.isValid());
            // The temporary Client lasts until the end of the statement, and signIn is
            // synchronous, so the token is complete before it is destroyed.
            token = Client(url).signIn().access;
            QVERIFY(first.stop(SIGTERM));
        }
        RelayServerProcess second({});
        const QUrl url = second.waitForReady();
        QVERIFY(url.isValid());
        QCOMPARE(Client(url).ask(token, R"({"prompt":"hi"})").status, 401);
    }

    void theUpstreamKeyComesFromTheEnvironmentOnly() {
        wexo::test::ScriptedHttpServer upstream;
        QVERIFY(upstream.listen());
        // The upstream is scripted with one content delta followed by [DONE].
        upstream.enqueue(wexo::test::ScriptedHttpServer::Response::lines(
            {R"(data: {"choices":[{"delta":{"content":"From upstream"}}]})", "", "data: [DONE]", ""}));
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("events.jsonl"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The key exists only in the child's environment and is named by --api-key-env, never
        // given as an argument.
        environment.insert(QStringLiteral("WEXO_TEST_UPSTREAM_KEY"), QStringLiteral("sk-from-env-42"));
        RelayServerProcess server({QStringLiteral("--log"), log, QStringLiteral("--upstream"),
                                   upstream.url(QStringLiteral("/v1")).toString(), QStringLiteral("--model"),
                                   QStringLiteral("m"), QStringLiteral("--api-key-env"),
                                   QStringLiteral("WEXO_TEST_UPSTREAM_KEY")},
                                  environment);
        const QUrl url = server.waitForReady();
        QVERIFY2(url.isValid(), server.process().readAllStandardError().constData());
        Client client(url);
        const HttpResult answer = client.ask(client.signIn().access, R"({"prompt":"hi"})");
        QCOMPARE(answer.status, 200);
        QVERIFY(answer.body.contains("From upstream"));
        // Exactly one upstream request, carrying the key as its bearer token.
        QCOMPARE(upstream.requests().size(), 1);
        QCOMPARE(upstream.requests()[0].header("Authorization"), QByteArray("Bearer sk-from-env-42"));
        QVERIFY(server.stop(SIGTERM));
        // Read after stop, so both the log and standard error are complete.
        QVERIFY(!readAll(log).contains("sk-from-env-42"));
        QVERIFY(!server.process().readAllStandardError().contains("sk-from-env-42"));
    }

    void checkDiagnosesTheUpstream_data() {
        using Response = wexo::test::ScriptedHttpServer::Response;
        // An empty optional means no scripted upstream: the relay is pointed at a closed port
        // instead.
        QTest::addColumn<std::optional<Response>>("answer"); // none: nothing listens
        QTest::addColumn<int>("exitCode");
        // The expected diagnosis is a substring of standard output, not the whole text.
        QTest::addColumn<QString>("diagnosis");
        // The OK text stops at "(first token after " because the rest depends on measured timing.
        QTest::newRow("OK") << std::optional(eventStream(chatStream(QStringLiteral("A red square.")))) << 0
                            << QStringLiteral("OK: vision-test answered “A red square.” (first token after ");
        // Only the part up to the port is compared, since the closed port changes from run to run.
        QTest::newRow("unreachable") << std::optional<Response>() << 1
                                     << QStringLiteral("unreachable: nothing answers at http://127.0.0.1:");
        // The expected text includes the upstream's own error message after "It said:".
        QTest::newRow("key refused")
            << std::optional(Response::json(R"({"error":{"message":"Incorrect API key provided."}})", 401))
            << 1
            << QStringLiteral("the API key was refused (401). Check the key the relay sends (keyring or "
                              "environment variable). It said: Incorrect API key provided.");
        QTest::newRow("unknown model")
            << std::optional(Response::json(R"({"error":{"message":"model 'vision-test' not found"}})", 404))
            << 1 << QStringLiteral("unknown model: ");
        // A 500 whose message is about image input is diagnosed as a model without image support,
        // not as a general server failure.
        QTest::newRow("no image input")
            << std::optional(Response::json(
                   R"({"error":{"code":500,"message":"image input is not supported by this server","type":"server_error"}})",
                   500))
            << 1
            << QStringLiteral(
                   "the model “vision-test” does not take image input; choose a vision model (500).");
    }

    // --check probes the upstream once and exits without a ready line, so the test waits for the
    // process to end.
    void checkDiagnosesTheUpstream() {
        using Response = wexo::test::ScriptedHttpServer::Response;
        QFETCH(std::optional<Response>, answer);
        QFETCH(int, exitCode);
        QFETCH(QString, diagnosis);
        wexo::test::ScriptedHttpServer upstream;
        QVERIFY(upstream.listen());
        // Only the port is replaced for the unreachable row. The /v1 path stays, so the URL has
        // the same shape in every row.
        QUrl url = upstream.url(QStringLiteral("/v1"));
        if (answer)
            upstream.enqueue(*answer);
        else
            url.setPort(closedPort());
        RelayServerProcess check({QStringLiteral("--check"), QStringLiteral("--upstream"), url.toString(),
                                  QStringLiteral("--model"), QStringLiteral("vision-test")});
        // Standard output is read only after exit, so the whole diagnosis is there.
        QVERIFY(RelayHarness::waitUntil([&] { return check.process().state() == QProcess::NotRunning; }));
        const QString output = QString::fromUtf8(check.process().readAllStandardOutput());
        QVERIFY2(output.contains(diagnosis), qPrintable(output));
        QCOMPARE(check.process().exitCode(), exitCode);
        if (answer) {
            // The tiny question carries an image, so a model without image input shows itself.
            QCOMPARE(upstream.requests().size(), 1);
            const QJsonObject body = QJsonDocument::fromJson(upstream.requests()[0].body).object();
            // The first message's content must have an image_url part second. For example, content
            // = [text part, image part] passes, and a text-only question fails.
            QCOMPARE(body[u"messages"][0][u"content"][1][u"type"].toString(), QStringLiteral("image_url"));
        }
    }

    // --check with no upstream configured checks the local model server --find-local would use.
    void checkWithNothingConfiguredChecksTheLocalServer() {
        wexo::test::ModelServerStandIn local(wexo::test::ModelServerStandIn::Flavor::LlamaCpp);
        local.addModel(QStringLiteral("gemma-3-4b-it-Q4_K_M.gguf"), true);
        local.setAnswer(QStringLiteral("A red square."));
        QVERIFY(local.listen());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WEXO_RELAY_LOCAL_PORTS"), QString::number(local.port()));
        RelayServerProcess check({QStringLiteral("--check")}, environment);
        QVERIFY(RelayHarness::waitUntil([&] { return check.process().state() == QProcess::NotRunning; }));
        const QString output = QString::fromUtf8(check.process().readAllStandardOutput());
        QVERIFY2(output.contains(QStringLiteral("OK: gemma-3-4b-it-Q4_K_M.gguf answered “A red square.”")),
                 qPrintable(output));
        QCOMPARE(check.process().exitCode(), 0);
        // Only the listed model is asked, exactly once by name.
        QCOMPARE(local.askedModels(), QStringList{QStringLiteral("gemma-3-4b-it-Q4_K_M.gguf")});
    }

    void checkWithNothingFoundSaysSo() {
        wexo::test::ModelServerStandIn local(wexo::test::ModelServerStandIn::Flavor::Ollama);
        local.addModel(QStringLiteral("llama3:latest"), false);
        QVERIFY(local.listen());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WEXO_RELAY_LOCAL_PORTS"), QString::number(local.port()));
        RelayServerProcess check({QStringLiteral("--check")}, environment);
        QVERIFY(RelayHarness::waitUntil([&] { return check.process().state() == QProcess::NotRunning; }));
        const QString error = QString::fromUtf8(check.process().readAllStandardError());
        // The diagnosis goes to standard error and names the model it found. The exit code only
        // has to be non-zero.
        QVERIFY2(error.contains(QStringLiteral("no upstream to check")), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("llama3:latest")), qPrintable(error));
        QVERIFY(check.process().exitCode() != 0);
    }

    // scripts/run starts the relay with --find-local: a model server on a probed port is used,
    // the model it says takes images chosen; ports where nothing answers are passed over.
    void findsALocalModelServer() {
        wexo::test::ModelServerStandIn local(wexo::test::ModelServerStandIn::Flavor::Ollama);
        // The text model is added before the image model, so the choice cannot just be the first
        // model listed.
        local.addModel(QStringLiteral("qwen2.5:7b"), false);
        local.addModel(QStringLiteral("llava:7b"), true);
        local.setAnswer(QStringLiteral("Local answer"));
        QVERIFY(local.listen());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WEXO_RELAY_LOCAL_PORTS"),
                           QStringLiteral("%1,%2").arg(closedPort()).arg(local.port()));
        RelayServerProcess server({QStringLiteral("--find-local")}, environment);
        const QUrl url = server.waitForReady();
        QVERIFY(url.isValid()); // the terminal output is read below
        Client client(url);
        const HttpResult answer = client.ask(client.signIn().access, R"({"prompt":"hi"})");
        QCOMPARE(answer.status, 200);
        QCOMPARE(answerText(answer.body), QStringLiteral("Local answer"));
        QCOMPARE(local.requests().first(), QStringLiteral("GET /api/tags"));
        QCOMPARE(local.requests().last(), QStringLiteral("POST /v1/chat/completions"));
        QCOMPARE(local.askedModels(), QStringList{QStringLiteral("llava:7b")});
        QVERIFY(server.stop(SIGTERM));
        // Standard error is read after stop and must name the found server, with the port, and the
        // chosen model.
        const QString terminal = QString::fromUtf8(server.process().readAllStandardError());
        QVERIFY2(terminal.contains(
                     QStringLiteral("using the model server found at http://127.0.0.1:%1/v1 (model llava:7b)")
                         .arg(local.port())),
                 qPrintable(terminal));
    }

    // A server with text models only is not used: the terminal and the first answer say which
    // models were found and which one to pull.
    void onlyTextModelsAreNamedWithOneToPull() {
        wexo::test::ModelServerStandIn local(wexo::test::ModelServerStandIn::Flavor::Ollama);
        local.addModel(QStringLiteral("llama3:latest"), false);
        QVERIFY(local.listen());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WEXO_RELAY_LOCAL_PORTS"), QString::number(local.port()));
        // --find-local with test switches runs the test build. With only a text model available,
        // it answers with guidance instead of calling the server.
        RelayServerProcess server({QStringLiteral("--find-local"), QStringLiteral("--dev"),
                                   QStringLiteral("--delay-ms"), QStringLiteral("0")},
                                  environment);
        const QUrl url = server.waitForReady();
        QVERIFY(url.isValid());
        Client client(url);
        const HttpResult first = client.ask(client.signIn().access, R"({"prompt":"one"})");
        QCOMPARE(first.status, 200);
        const QString text = answerText(first.body);
        // The first answer names the text model found and suggests a vision model to pull.
        QVERIFY2(text.contains(QStringLiteral("no model that takes images")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("llama3:latest")));
        QVERIFY(text.contains(QStringLiteral("ollama pull qwen2.5vl")));
        // The text-only server never receives a chat request.
        QVERIFY(!local.requests().contains(QStringLiteral("POST /v1/chat/completions")));
        QVERIFY(server.stop(SIGTERM));
        const QString terminal = QString::fromUtf8(server.process().readAllStandardError());
        QVERIFY2(terminal.contains(QStringLiteral("no model that takes images")), qPrintable(terminal));
        QVERIFY(terminal.contains(QStringLiteral("llama3:latest")));
    }

    // No model anywhere: canned answers, and how to connect a model, said once in the terminal
    // and once in the first answer.
    void withoutAModelTheFirstAnswerSaysHowToConnectOne() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Only a closed port is probed, so no local server is found and no upstream is set.
        environment.insert(QStringLiteral("WEXO_RELAY_LOCAL_PORTS"), QString::number(closedPort()));
        RelayServerProcess server({QStringLiteral("--find-local"), QStringLiteral("--dev"),
                                   QStringLiteral("--delay-ms"), QStringLiteral("0")},
                                  environment);
        const QUrl url = server.waitForReady();
        QVERIFY(url.isValid());
        Client client(url);
        const QString token = client.signIn().access;
        const HttpResult first = client.ask(token, R"({"prompt":"one"})");
        const HttpResult second = client.ask(token, R"({"prompt":"two"})");
        // The expected text uses curly quotes around the prompt. For example, the first answer
        // starts with the canned sentence followed by “one”.
        const QString canned = QStringLiteral("No model is connected yet, so this is a canned answer to ");
        const QString hint = QStringLiteral("To get real answers, start a local model server");
        QVERIFY2(answerText(first.body).startsWith(canned + QStringLiteral("“one”")),
                 qPrintable(answerText(first.body)));
        QVERIFY(answerText(first.body).contains(hint));
        QVERIFY(answerText(first.body).contains(QStringLiteral("ollama pull llava")));
        QVERIFY(answerText(second.body).startsWith(canned + QStringLiteral("“two”")));
        // The connection hint appears in the first answer only, and exactly once in the terminal.
        QVERIFY(!answerText(second.body).contains(hint));
        QVERIFY(server.stop(SIGTERM));
        const QString terminal = QString::fromUtf8(server.process().readAllStandardError());
        QCOMPARE(terminal.count(hint), 1);
    }

    // The key set up once: in the keyring (stored through --store-key), named by relay.conf. It
    // reaches the upstream and nothing else: not the log, the terminal, the state folder or the
    // process list.
    void theKeyFromTheKeyringStaysSecret() {
        // --store-key reads the key from standard input, so it never appears on a command line,
        // which the ps check below relies on.
        const QByteArray key = "sk-keyring-only-9f3e";
        QProcess store;
        store.start(QStringLiteral(WEXO_RELAY_PATH), {QStringLiteral("--store-key")});
        QVERIFY(store.waitForStarted());
        store.write(key + '\n');
        // Closing the write channel ends the input, so --store-key can finish reading and exit.
        store.closeWriteChannel();
        QVERIFY(RelayHarness::waitUntil([&] { return store.state() == QProcess::NotRunning; }));
        QVERIFY2(store.exitCode() == 0, store.readAllStandardError().constData());

        wexo::test::ScriptedHttpServer upstream;
        QVERIFY(upstream.listen());
        // A Responses-style stream: one output_text.delta, then response.completed with id
        // resp_up, which is later searched for in the state folder.
        upstream.enqueue(eventStream(
            "event: response.output_text.delta\ndata: "
            "{\"type\":\"response.output_text.delta\",\"sequence_number\":1,"
            "\"delta\":\"Hosted answer\"}\n\nevent: response.completed\ndata: "
            "{\"type\":\"response.completed\","
            "\"sequence_number\":2,\"response\":{\"id\":\"resp_up\",\"status\":\"completed\"}}\n\n"));
        // relay.conf goes in the test user's generic config location and names the scripted
        // upstream, kind responses, and key=keyring.
        const QString configPath = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                   QStringLiteral("/wexo/relay.conf");
        QVERIFY(QDir().mkpath(QFileInfo(configPath).path()));
        {
            QFile config(configPath);
            QVERIFY(config.open(QIODevice::WriteOnly));
            config.write("[upstream]\nurl=" + upstream.url(QStringLiteral("/v1")).toEncoded() +
                         "\nkind=responses\nmodel=hosted-vision\nkey=keyring\n");
        }
        QTemporaryDir dir;
        const QString state = dir.filePath(QStringLiteral("state"));
        const QString log = dir.filePath(QStringLiteral("events.jsonl"));
        RelayServerProcess server({QStringLiteral("--state"), state, QStringLiteral("--log"), log});
        const QUrl url = server.waitForReady();
        // Removed right after the ready line and before any QVERIFY can return early, so a failure
        // does not leave the file for later tests.
        QFile::remove(configPath);
        QVERIFY(url.isValid()); // the terminal output is read below
        Client client(url);
        const HttpResult answer = client.ask(client.signIn().access, R"({"prompt":"hi"})");
        QCOMPARE(answerText(answer.body), QStringLiteral("Hosted answer"));
        QCOMPARE(upstream.requests().size(), 1);
        // kind=responses makes the relay call the /v1/responses path.
        QCOMPARE(upstream.requests()[0].path, QByteArray("/v1/responses"));
        QCOMPARE(upstream.requests()[0].header("Authorization"), "Bearer " + key);

        QProcess ps;
        // "ps -eo args" lists the full command line of every process. The relay must appear, which
        // shows the listing covers it, while the key must not.
        ps.start(QStringLiteral("ps"), {QStringLiteral("-eo"), QStringLiteral("args")});
        QVERIFY(ps.waitForFinished());
        const QByteArray processes = ps.readAllStandardOutput();
        QVERIFY(processes.contains(QStringLiteral(WEXO_RELAY_PATH).toUtf8()));
        QVERIFY(!processes.contains(key));
        QVERIFY(server.stop(SIGTERM));
        QVERIFY(!readAll(log).isEmpty());
        QVERIFY(!readAll(log).contains(key));
        // readAll on the QProcess reads its current read channel, standard output by default.
        QVERIFY(!server.process().readAll().contains(key));
        QVERIFY(!server.process().readAllStandardError().contains(key));
        // The state folder must hold the conversation id, which shows it was written and searched,
        // but never the key.
        QVERIFY(everyFileUnder(state).contains("resp_up")); // the conversation is there, the key is not
        QVERIFY(!everyFileUnder(state).contains(key));
        // The key must not be echoed in the output of --store-key either.
        QVERIFY(!store.readAll().contains(key));
    }

    // A one-run --upstream elsewhere must not carry the key configured for the usual upstream.
    void anotherUpstreamForOneRunGetsNoConfiguredKey() {
        // relay.conf names a different upstream whose key comes from an environment variable. This
        // run passes --upstream to the scripted server instead.
        wexo::test::ScriptedHttpServer other;
        QVERIFY(other.listen());
        other.enqueue(eventStream(chatStream(QStringLiteral("Other"))));
        const QString configPath = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                   QStringLiteral("/wexo/relay.conf");
        QVERIFY(QDir().mkpath(QFileInfo(configPath).path()));
        {
            QFile config(configPath);
            QVERIFY(config.open(QIODevice::WriteOnly));
            config.write(
                "[upstream]\nurl=https://api.example.com/v1\nmodel=hosted\nkey=env:WEXO_TEST_CONFIG_KEY\n");
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The configured key's variable is set in the environment, so its absence from the request
        // cannot be put down to an unset variable.
        environment.insert(QStringLiteral("WEXO_TEST_CONFIG_KEY"), QStringLiteral("sk-configured-5"));
        RelayServerProcess server({QStringLiteral("--upstream"), other.url(QStringLiteral("/v1")).toString(),
                                   QStringLiteral("--model"), QStringLiteral("m")},
                                  environment);
        const QUrl url = server.waitForReady();
        // Removed before the first QVERIFY, for the same reason as in the keyring test.
        QFile::remove(configPath);
        QVERIFY(url.isValid());
        Client client(url);
        QCOMPARE(answerText(client.ask(client.signIn().access, R"({"prompt":"hi"})").body),
                 QStringLiteral("Other"));
        QCOMPARE(other.requests().size(), 1);
        // The request to the one-run upstream carries no Authorization header at all.
        QVERIFY(!other.requests()[0].hasHeader("Authorization"));
    }

    // Each row must make the relay exit with 2, print nothing on standard output, and print a
    // "wexo-relay: " message on standard error.
    void badOptionsAreRefused_data() {
        QTest::addColumn<QStringList>("arguments");
        // 70000 is above the largest TCP port, 65535.
        QTest::newRow("port too large") << QStringList{QStringLiteral("--port"), QStringLiteral("70000")};
        QTest::newRow("zero lifetime")
            << QStringList{QStringLiteral("--dev"), QStringLiteral("--token-ttl"), QStringLiteral("0")};
        QTest::newRow("negative delay")
            << QStringList{QStringLiteral("--dev"), QStringLiteral("--delay-ms"), QStringLiteral("-5")};
        // --delay-ms is a test switch, so this row runs the test build, and the test build itself
        // must refuse the switch without --dev.
        QTest::newRow("test switch without --dev")
            << QStringList{QStringLiteral("--delay-ms"), QStringLiteral("0")};
        QTest::newRow("unknown kind")
            << QStringList{QStringLiteral("--upstream"), QStringLiteral("http://127.0.0.1:1/v1"),
                           QStringLiteral("--model"),    QStringLiteral("m"),
                           QStringLiteral("--kind"),     QStringLiteral("completions")};
        QTest::newRow("context too small")
            << QStringList{QStringLiteral("--upstream"), QStringLiteral("http://127.0.0.1:1/v1"),
                           QStringLiteral("--model"),    QStringLiteral("m"),
                           QStringLiteral("--context"),  QStringLiteral("100")};
        QTest::newRow("upstream without model")
            << QStringList{QStringLiteral("--upstream"), QStringLiteral("http://127.0.0.1:1/v1")};
        QTest::newRow("upstream not http")
            << QStringList{QStringLiteral("--upstream"), QStringLiteral("ftp://host/v1"),
                           QStringLiteral("--model"), QStringLiteral("m")};
        // Relies on this variable being unset in the test's environment.
        QTest::newRow("key variable unset")
            << QStringList{QStringLiteral("--upstream"),    QStringLiteral("http://127.0.0.1:1/v1"),
                           QStringLiteral("--model"),       QStringLiteral("m"),
                           QStringLiteral("--api-key-env"), QStringLiteral("WEXO_TEST_SURELY_UNSET")};
        QTest::newRow("model without upstream")
            << QStringList{QStringLiteral("--model"), QStringLiteral("m")};
    }

    // Two people logged in at once each run the service relay: each tells its own address in its
    // own runtime folder and lets in only its own user; a second service relay of a user finds
    // the first and leaves, and the address goes with the relay.
    void twoUsersEachGetTheirOwnRelay() {
        // asOtherUser gives an optional command prefix. When running as another user is not
        // possible it is empty, and the test is skipped.
        if (!RelayHarness::asOtherUser({}))
            QSKIP("needs root and setpriv to run a relay as another user");
        QTemporaryDir mine;
        QTemporaryDir theirs;
        // Their relay runs from their own folder: the build's may be closed to other users.
        const QString theirProgram = theirs.filePath(QStringLiteral("wexo-relay"));
        // The copied program and its folder are given to kOtherUser, used here as both user and
        // group id.
        QVERIFY(QFile::copy(QStringLiteral(WEXO_RELAY_PATH), theirProgram));
        for (const QString& path : {theirs.path(), theirProgram})
            QCOMPARE(::chown(QFile::encodeName(path).constData(), RelayHarness::kOtherUser,
                             RelayHarness::kOtherUser),
                     0);
        // Each relay gets its own runtime, state and home folder, plus a closed local port, so
        // neither finds a model server and they share no files.
        const auto environmentIn = [](const QString& folder) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
            environment.insert(QStringLiteral("XDG_STATE_HOME"), folder + QStringLiteral("/state"));
            environment.insert(QStringLiteral("HOME"), folder);
            environment.insert(QStringLiteral("WEXO_RELAY_LOCAL_PORTS"), QString::number(closedPort()));
            return environment;
        };
        const QStringList service{QStringLiteral("--service")};

        QProcess myRelay;
        myRelay.setProcessEnvironment(environmentIn(mine.path()));
        myRelay.start(QStringLiteral(WEXO_RELAY_PATH), service);
        QProcess theirRelay;
        theirRelay.setProcessEnvironment(environmentIn(theirs.path()));
        // Their program and --service are wrapped in the other-user prefix. The first element is
        // what QProcess starts.
        const QStringList asThem = *RelayHarness::asOtherUser(QStringList{theirProgram} + service);
        theirRelay.start(asThem.first(), asThem.mid(1));
        // Kills both relays on any early return. By the end of the test both have already exited
        // after SIGTERM.
        const auto stopBoth = qScopeGuard([&] {
            for (QProcess* relay : {&myRelay, &theirRelay}) {
                relay->kill();
                relay->waitForFinished();
            }
        });

        // Each service relay writes its address to wexo/relay under its own XDG_RUNTIME_DIR.
        const QString myFile = mine.filePath(QStringLiteral("wexo/relay"));
        const QString theirFile = theirs.filePath(QStringLiteral("wexo/relay"));
        // Waits until both address files exist, since the files themselves are the only
        // announcement in service mode.
        QVERIFY(RelayHarness::waitUntil([&] { return QFile::exists(myFile) && QFile::exists(theirFile); }));
        const QUrl myUrl(QString::fromUtf8(readAll(myFile)).trimmed());
        const QUrl theirUrl(QString::fromUtf8(readAll(theirFile)).trimmed());
        QVERIFY(myUrl.isValid() && theirUrl.isValid());
        QVERIFY(myUrl.port() != theirUrl.port());
        QCOMPARE(myUrl.host(), QStringLiteral("127.0.0.1"));
        // Clears the owner read and write bits. Anything left, such as group, other or execute
        // bits, fails the comparison with an empty permission set.
        QCOMPARE(QFileInfo(myFile).permissions() &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFileDevice::Permissions());
        QCOMPARE(QFileInfo(theirFile).ownerId(), RelayHarness::kOtherUser);

        // curl -i output starts with the status line, so left(12) keeps, for example, "HTTP/1.1
        // 200". With a prefix, curl runs as the other user.
        const auto loginAs = [](const std::optional<QStringList>& prefix, const QUrl& relay) {
            const QStringList command =
                prefix.value_or(QStringList{}) +
                QStringList{QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-i"),
                            relay.toString() + QStringLiteral("login?callbackUrl=wexo://auth")};
            return RelayHarness::output(command.first(), command.mid(1)).left(12);
        };
        const auto them = RelayHarness::asOtherUser({});
        // Each relay lets in its own user with 200 and answers the other user with 403.
        QCOMPARE(loginAs({}, myUrl), QByteArray("HTTP/1.1 200"));
        QCOMPARE(loginAs({}, theirUrl), QByteArray("HTTP/1.1 403"));
        QCOMPARE(loginAs(them, theirUrl), QByteArray("HTTP/1.1 200"));
        QCOMPARE(loginAs(them, myUrl), QByteArray("HTTP/1.1 403"));

        // A second service relay with the same runtime folder must find the first, exit 0, print
        // its address, and leave the address file unchanged.
        QProcess second;
        second.setProcessEnvironment(environmentIn(mine.path()));
        second.start(QStringLiteral(WEXO_RELAY_PATH), service);
        QVERIFY(RelayHarness::waitUntil([&] { return second.state() == QProcess::NotRunning; }));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAllStandardError().trimmed(),
                 "wexo-relay: already running at " + myUrl.toString().toUtf8());
        QCOMPARE(QUrl(QString::fromUtf8(readAll(myFile)).trimmed()), myUrl);

        // After SIGTERM each relay must remove its own address file.
        for (QProcess* relay : {&myRelay, &theirRelay}) {
            ::kill(static_cast<pid_t>(relay->processId()), SIGTERM);
            QVERIFY(RelayHarness::waitUntil([&] { return relay->state() == QProcess::NotRunning; }));
        }
        QVERIFY(!QFile::exists(myFile));
        QVERIFY(!QFile::exists(theirFile));
    }

    // The program users run has none of the switches tests use.
    void theProductHasNoTestSwitches() {
        // The user build must refuse each test switch, given with the value "1", as an unknown
        // option and a non-zero exit.
        for (const QString& option : kTestSwitches) {
            QProcess relay;
            relay.start(QStringLiteral(WEXO_RELAY_PATH), {option, QStringLiteral("1")});
            // Waits up to 10000 ms for each refusal.
            QVERIFY(relay.waitForFinished(10000));
            QVERIFY(relay.exitCode() != 0);
            QVERIFY(relay.readAllStandardError().contains("Unknown option"));
        }
        QProcess help;
        help.start(QStringLiteral(WEXO_RELAY_PATH), {QStringLiteral("--help")});
        QVERIFY(help.waitForFinished(10000));
        const QByteArray usage = help.readAllStandardOutput();
        QVERIFY(usage.contains("--service"));
        // Texts are kept as UTF-8 or, in string literals, as UTF-16.
        const auto holds = [](const QByteArray& program, const QString& text) {
            return program.contains(text.toUtf8()) ||
                   program.contains(QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
        };
        // The whole executable is read as bytes. No test-only text may appear in the usage or in
        // the binary.
        const QByteArray program = readAll(QStringLiteral(WEXO_RELAY_PATH));
        for (const QString& testOnly :
             {QStringLiteral("/_dev/faults"), QStringLiteral("delay-ms"), QStringLiteral("token-ttl")})
            QVERIFY2(!usage.contains(testOnly.toUtf8()) && !holds(program, testOnly), qPrintable(testOnly));
        // The test build does hold "/_dev/faults", which shows the search finds such text when it
        // is there.
        QVERIFY(holds(readAll(QStringLiteral(WEXO_RELAY_TEST_PATH)), QStringLiteral("/_dev/faults")));
    }

    void badOptionsAreRefused() {
        QFETCH(QStringList, arguments);
        // Usually runs the user build. Rows with a test switch, such as --delay-ms, run the test
        // build.
        RelayServerProcess server(arguments); // a later --port overrides the free-port default
        QVERIFY(RelayHarness::waitUntil([&] { return server.process().state() == QProcess::NotRunning; }));
        // Exit code 2 for every bad option, and nothing on standard output.
        QCOMPARE(server.process().exitCode(), 2);
        QCOMPARE(server.process().readAllStandardOutput(), QByteArray());
        QVERIFY(server.process().readAllStandardError().startsWith("wexo-relay: "));
    }
};

// Runs the tests under a QCoreApplication event loop without a GUI, which QProcess and the network
// manager need. The moc include serves the Q_OBJECT class defined in this file.
QTEST_GUILESS_MAIN(ProcessTest)
#include "ProcessTest.moc"
