#include "core/RelayConnection.h"

#include "core/BuildConfig.h"
#include "core/NetworkAccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStandardPaths>

namespace wexo {

namespace {

Q_LOGGING_CATEGORY(lcRelay, "wexo.relay", QtInfoMsg)

const QString kProgramName = QStringLiteral("wexo-relay");
// A relay on this machine answers at once; one that takes longer is not going to.
constexpr std::chrono::milliseconds kProbeTimeout = std::chrono::seconds(3);
// How often a started relay is asked while it starts, beside its runtime file being watched.
constexpr std::chrono::milliseconds kRecheckInterval = std::chrono::milliseconds(200);

// Whether the process still runs: a zombie has ended, as has one that is gone.
bool processRuns(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0 || nameEnd + 2 >= line.size())
        return false;
    const char state = line.at(nameEnd + 2);
    return state != 'Z' && state != 'X';
}

} // namespace

RelayConnection::RelayConnection(QObject* parent)
    : RelayConnection(Options{}, parent) {}

RelayConnection::RelayConnection(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_address(m_options.locator.locate()) {
    m_recheck.setInterval(kRecheckInterval);
    connect(&m_recheck, &QTimer::timeout, this, &RelayConnection::checkStarted);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (m_probing)
            return; // the answer in flight decides; it looks at the deadline
        finish(Failure::NeverAnswered);
    });
}

RelayConnection::~RelayConnection() = default;

QString RelayConnection::problem() const {
    switch (m_failure) {
    case Failure::None:
        return {};
    case Failure::SettingsUnanswered:
        return tr("Wexo's relay at %1 does not answer. Check that it runs, or remove the relay address "
                  "from Wexo's settings (%2).")
            .arg(m_address.relayUrl.toString(), RelayLocator::settingsKey);
    case Failure::RemoteUnanswered:
        return tr("Wexo's relay at %1 does not answer. Check your network connection.")
            .arg(m_address.relayUrl.toString());
    case Failure::NotInstalled:
        return tr("Wexo's relay (wexo-relay) is not installed. Install it again with:\n"
                  "sudo apt install --reinstall wexo");
    case Failure::StoppedAtOnce:
        return tr("Wexo's relay stopped as soon as it started. Run it in a terminal to see why:\n"
                  "wexo-relay --service");
    case Failure::NeverAnswered:
        return tr("Wexo's relay is not running. Start it with:\nsystemctl --user enable --now wexo-relay");
    }
    Q_UNREACHABLE();
}

void RelayConnection::reach(QObject* context, std::function<void(bool answering)> done) {
    m_askers.push_back({context, std::move(done)});
    if (!m_attempting)
        attempt();
}

void RelayConnection::attempt() {
    m_attempting = true;
    probe([this](Answer answer) {
        if (answer == Answer::Ours)
            finish(Failure::None);
        else if (m_address.source == RelayLocator::Source::Settings)
            finish(Failure::SettingsUnanswered);
        else if (!BuildConfig::isLoopbackHost(m_address.relayUrl))
            finish(Failure::RemoteUnanswered); // a relay elsewhere is not started here
        else
            start();
    });
}

void RelayConnection::probe(std::function<void(Answer)> then) {
    m_address = m_options.locator.locate();
    m_probing = true;
    QNetworkRequest request(m_address.relayUrl);
    request.setTransferTimeout(static_cast<int>(kProbeTimeout.count()));
    QNetworkReply* reply = NetworkAccess::shared().get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, then = std::move(then)] {
        reply->deleteLater();
        m_probing = false;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Any HTTP answer is a relay; 403 on this machine is another user's, which lets nobody else in.
        if (!status.isValid())
            then(Answer::None);
        else if (status.toInt() == 403 && BuildConfig::isLoopbackHost(reply->url()))
            then(Answer::Others);
        else
            then(Answer::Ours);
    });
}

QString RelayConnection::findProgram() const {
    QStringList candidates = m_options.programs;
    if (candidates.isEmpty()) {
        candidates.append(QCoreApplication::applicationDirPath() + u'/' + kProgramName);
        candidates.append(QStandardPaths::findExecutable(kProgramName));
    }
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (!candidate.isEmpty() && info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return {};
}

void RelayConnection::start() {
    const QString program = findProgram();
    if (program.isEmpty()) {
        qCWarning(lcRelay).noquote() << "no relay answers at" << m_address.relayUrl.toString()
                                     << "and no wexo-relay program was found to start";
        finish(Failure::NotInstalled);
        return;
    }
    QProcess relay;
    relay.setProgram(program);
    relay.setArguments({QStringLiteral("--service")});
    // Its "listening on" line is not Wexo's output; its words on standard error join Wexo's log.
    relay.setStandardOutputFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!relay.startDetached(&pid)) {
        qCWarning(lcRelay) << "could not start" << program;
        finish(Failure::StoppedAtOnce);
        return;
    }
    m_startedPid = pid;
    qCInfo(lcRelay).noquote() << QStringLiteral("no relay answered at %1: started %2 --service (process %3)")
                                     .arg(m_address.relayUrl.toString(), program)
                                     .arg(pid);
    setStatus(Status::Starting);
    // The relay publishes its address in its runtime file when it listens: a change in that
    // folder is the moment to ask again.
    const QString runtimeFile = m_options.locator.runtimeFile();
    if (!runtimeFile.isEmpty()) {
        m_watcher = std::make_unique<QFileSystemWatcher>();
        const QFileInfo file(runtimeFile);
        for (const QString& folder : {file.absolutePath(), QFileInfo(file.absolutePath()).absolutePath()})
            if (QFileInfo(folder).isDir())
                m_watcher->addPath(folder);
        connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, this, [this, file] {
            if (QFileInfo(file.absolutePath()).isDir() &&
                !m_watcher->directories().contains(file.absolutePath()))
                m_watcher->addPath(file.absolutePath());
            checkStarted();
        });
    }
    m_recheck.start();
    m_deadline.start(m_options.startTimeout);
}

void RelayConnection::checkStarted() {
    if (m_probing || m_status != Status::Starting)
        return;
    // Read before asking: a relay that has gone by now had its chance to publish its address (a
    // second one exits when the first runs).
    const bool running = processRuns(m_startedPid);
    probe([this, running](Answer answer) {
        if (m_status != Status::Starting)
            return;
        if (answer == Answer::Ours)
            finish(Failure::None);
        else if (!running)
            finish(Failure::StoppedAtOnce);
        else if (!m_deadline.isActive())
            finish(Failure::NeverAnswered);
    });
}

void RelayConnection::stopWaiting() {
    m_recheck.stop();
    m_deadline.stop();
    m_watcher.reset();
}

void RelayConnection::finish(Failure failure) {
    stopWaiting();
    m_attempting = false;
    const bool changed = m_failure != failure;
    m_failure = failure;
    if (failure != Failure::None)
        qCWarning(lcRelay).noquote() << "the relay cannot be reached:" << problem();
    setStatus(failure == Failure::None ? Status::Answering : Status::NotRunning, changed);
    // The askers of this attempt; a reach() from one of them starts the next.
    std::vector<Asker> askers;
    askers.swap(m_askers);
    for (const Asker& asker : askers)
        if (asker.context && asker.done)
            asker.done(failure == Failure::None);
}

void RelayConnection::setStatus(Status status, bool problemChanged) {
    if (m_status == status && !problemChanged)
        return;
    m_status = status;
    emit statusChanged();
}

} // namespace wexo
