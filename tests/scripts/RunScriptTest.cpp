// scripts/run as a user runs it on a desktop: it builds, installs Wexo for the user, starts the
// local relay on 127.0.0.1:8377 with a model server it finds on loopback (or canned answers and a
// hint), then Wexo.
#include "support/RelayProcess.h"
#include "support/ScriptedHttpServer.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>

#include <csignal>
#include <unistd.h>

using wexo::test::closedPort;
using wexo::test::ScriptedHttpServer;

namespace {

// scripts/run in a process group of its own, so that stopping it stops the relay and Wexo too.
class RunScript {
public:
    explicit RunScript(const QString& localPorts) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WEXO_RELAY_LOCAL_PORTS"), localPorts);
        m_process.setProcessEnvironment(environment);
        m_process.setChildProcessModifier([] { ::setsid(); });
        m_process.start(QStringLiteral(WEXO_SOURCE_DIR "/scripts/run"), {});
    }

    ~RunScript() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(-static_cast<pid_t>(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(20000)) {
            ::kill(-static_cast<pid_t>(m_process.processId()), SIGKILL);
            m_process.waitForFinished();
        }
    }

    // Everything the script and the relay said on the terminal once Wexo is being started.
    QString waitForWexo() {
        QString terminal;
        // The first run in a build folder may still configure and build.
        // The terminal output tells what went wrong when this times out.
        (void)QTest::qWaitFor(
            [&] {
                terminal += QString::fromUtf8(m_process.readAllStandardError());
                return terminal.contains(QStringLiteral("starting Wexo")) ||
                       m_process.state() == QProcess::NotRunning;
            },
            240000);
        return terminal;
    }

private:
    QProcess m_process;
};

} // namespace

class RunScriptTest : public QObject {
    Q_OBJECT
private slots:
    void usesALocalModelServer() {
        // llama.cpp's server as the relay asks it: no Ollama listing, its one model, and whether
        // its projector takes images.
        ScriptedHttpServer local;
        QVERIFY(local.listen());
        local.enqueue(ScriptedHttpServer::Response::json(R"({"error":"not found"})", 404));
        local.enqueue(ScriptedHttpServer::Response::json(
            R"({"object":"list","data":[{"id":"llava:7b","object":"model"}]})"));
        local.enqueue(ScriptedHttpServer::Response::json(R"({"modalities":{"vision":true}})"));
        RunScript run(QStringLiteral("%1,%2").arg(closedPort()).arg(local.port()));
        const QString terminal = run.waitForWexo();
        QVERIFY2(terminal.contains(
                     QStringLiteral("using the model server found at http://127.0.0.1:%1/v1 (model llava:7b)")
                         .arg(local.port())),
                 qPrintable(terminal));
        QVERIFY2(terminal.contains(QStringLiteral("wexo-relay on http://127.0.0.1:8377/")),
                 qPrintable(terminal));
        QVERIFY(!terminal.contains(QStringLiteral("no model connected")));
        // Installed for the user, with the scheme handler's desktop entry.
        const QString home = QDir::homePath();
        QVERIFY(QFileInfo(home + QStringLiteral("/.local/bin/wexo")).isExecutable());
        QVERIFY(QFileInfo(home + QStringLiteral("/.local/bin/wexo-relay")).isExecutable());
    }

    void withoutAModelServerSaysHowToConnectOne() {
        RunScript run(QString::number(closedPort()));
        const QString terminal = run.waitForWexo();
        QVERIFY2(terminal.contains(QStringLiteral("no model connected: answers are canned.")),
                 qPrintable(terminal));
        QVERIFY2(terminal.contains(QStringLiteral("starting Wexo")), qPrintable(terminal));
    }

    // A relay of this user that already runs, on a port of its own, is used: none is started.
    void usesTheRelayThatRuns() {
        QTemporaryDir folder;
        wexo::test::RelayProcess relay(QStringLiteral(WEXO_RELAY), folder.path());
        const QUrl url = relay.waitForUrl();
        QVERIFY(!url.isEmpty());
        QVERIFY(
            wexo::test::publishRelay(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/wexo/relay"),
                                     url.toString().toLatin1() + '\n'));
        RunScript run(QString::number(closedPort()));
        const QString terminal = run.waitForWexo();
        QVERIFY2(
            terminal.contains(
                QStringLiteral("run: using the running wexo-relay at %1; starting Wexo").arg(url.toString())),
            qPrintable(terminal));
        QVERIFY2(!terminal.contains(QStringLiteral("no model connected")), qPrintable(terminal));
    }
};

QTEST_GUILESS_MAIN(RunScriptTest)
#include "RunScriptTest.moc"
