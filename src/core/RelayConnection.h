#pragma once

#include "core/RelayLocator.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QFileSystemWatcher;

namespace wexo {

// The user's relay as the application reaches it: where it is (RelayLocator, read again on every
// reach()), whether it answers, and, when nothing answers at a loopback address that the user did
// not choose in the settings, a `wexo-relay --service` started detached, at most one per attempt (the
// relay's own lock makes a second one of the same user exit). Main thread only.
class RelayConnection : public QObject {
    Q_OBJECT
public:
    enum class Status { Unknown, Answering, Starting, NotRunning };

    struct Options {
        RelayLocator locator = RelayLocator();
        // The programs tried, in order, for starting the relay; empty: wexo-relay next to this
        // program, else on PATH.
        QStringList programs;
        // How long a started relay has to answer.
        std::chrono::milliseconds startTimeout = std::chrono::seconds(20);
    };

    explicit RelayConnection(QObject* parent = nullptr);
    explicit RelayConnection(Options options, QObject* parent = nullptr);
    ~RelayConnection() override;

    // The addresses found last.
    QUrl relayUrl() const { return m_address.relayUrl; }
    QUrl portalUrl() const { return m_address.portalUrl; }
    Status status() const { return m_status; }
    // What is wrong, in the user's words, with the command that fixes it; empty unless NotRunning.
    QString problem() const;
    // The relay this started last (0: none), for its log line and whoever has to stop it.
    qint64 startedProcessId() const { return m_startedPid; }

    // Finds the relay again and asks whether it answers; when none does, starts one (unless the
    // address is the settings') and waits for it, bounded. done(true) once a relay of this user
    // answers at relayUrl(), done(false) with problem() set. Askers at the same time share one
    // attempt. done runs later on the main thread, not at all once context is gone.
    void reach(QObject* context, std::function<void(bool answering)> done);

signals:
    void statusChanged();

private:
    enum class Failure {
        None,
        SettingsUnanswered,
        RemoteUnanswered,
        NotInstalled,
        StoppedAtOnce,
        NeverAnswered
    };
    enum class Answer { Ours, Others, None };
    struct Asker {
        QPointer<QObject> context;
        std::function<void(bool)> done;
    };

    void attempt();
    // Locates and asks the address; then(answer) runs when it has answered or failed.
    void probe(std::function<void(Answer)> then);
    void start();
    void checkStarted();
    void stopWaiting();
    void finish(Failure failure);
    void setStatus(Status status, bool problemChanged = false);
    QString findProgram() const;

    Options m_options;
    RelayLocator::Address m_address;
    Status m_status = Status::Unknown;
    Failure m_failure = Failure::None;
    std::vector<Asker> m_askers;
    bool m_attempting = false;
    bool m_probing = false;
    qint64 m_startedPid = 0;
    // While a started relay is awaited: its runtime folder watched, a steady check and the deadline.
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    QTimer m_recheck;
    QTimer m_deadline;
};

} // namespace wexo
