#pragma once

// The real wexo-relay for tests of the application side: as a child process, or as the relay the
// application started detached, and the runtime file through which a relay is found.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <sys/prctl.h>

namespace wexo::test {

// A loopback port that nothing listens on (a moment ago something did).
inline quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Whether the process runs: neither gone nor a zombie.
inline bool processRuns(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype nameEnd = line.lastIndexOf(')');
    return nameEnd >= 0 && nameEnd + 2 < line.size() && line.at(nameEnd + 2) != 'Z';
}

// Stops processes that are not this one's children (detached starts) when the scope ends.
class StopsProcesses {
public:
    explicit StopsProcesses(std::function<QList<qint64>()> pids)
        : m_pids(std::move(pids)) {}
    ~StopsProcesses() {
        for (const qint64 pid : m_pids()) {
            if (!processRuns(pid))
                continue;
            ::kill(static_cast<pid_t>(pid), SIGTERM);
            if (!QTest::qWaitFor([pid] { return !processRuns(pid); }, 10000))
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
    StopsProcesses(const StopsProcesses&) = delete;
    StopsProcesses& operator=(const StopsProcesses&) = delete;

private:
    std::function<QList<qint64>()> m_pids;
};

// Writes a relay's runtime file as the relay does: a user-only folder, a user-only file, one line.
inline bool publishRelay(const QString& runtimeFile, const QByteArray& content) {
    const QString folder = QFileInfo(runtimeFile).absolutePath();
    if (!QDir().mkpath(folder) ||
        !QFile::setPermissions(folder,
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return false;
    QFile::remove(runtimeFile);
    QFile file(runtimeFile);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() &&
           file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// `wexo-relay --port 0` with its log and XDG folders in folder, its state in stateFolder (default:
// in folder); dies with the test.
class RelayProcess {
public:
    RelayProcess(const QString& program, const QString& folder, QString stateFolder = {}) {
        if (stateFolder.isEmpty())
            stateFolder = folder + QStringLiteral("/state");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) {
            const QString path = folder + u'/' + QLatin1String(name).toString().toLower();
            QDir().mkpath(path);
            QFile::setPermissions(path,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            environment.insert(QLatin1String(name), path);
        }
        m_runtimeFile = environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/wexo/relay");
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start(program,
                        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--state"),
                         stateFolder, QStringLiteral("--log"), folder + QStringLiteral("/relay.log")});
    }
    ~RelayProcess() { stop(); }

    // The address it listens on, once it says so; empty when it did not start.
    QUrl waitForUrl() {
        while (m_url.isEmpty() && (m_process.canReadLine() || m_process.waitForReadyRead(20000))) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("listening on "))
                m_url = QUrl(QString::fromLatin1(line.mid(13)).section(u'/', 0, 2) + u'/');
        }
        return m_url;
    }
    // Where this relay's runtime file belongs.
    const QString& runtimeFile() const { return m_runtimeFile; }
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
    QUrl m_url;
    QString m_runtimeFile;
};

} // namespace wexo::test
