#pragma once

#include <QByteArrayView>
#include <QFileSystemWatcher>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QLocalSocket;

namespace wexo {

// One Wexo per user session. The first process holds a lock file and listens on a user-only
// local socket, both in the user's runtime folder; later processes hand their URL (or a plain
// request to come to the front) to it and exit. A lock left behind by a process that died is
// taken over. Main thread only.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // Longest message accepted from a later process; a longer one is refused and not delivered.
    static constexpr qsizetype maxMessageBytes = 16 * 1024;
    // How long a connection may take to deliver its line before it is closed.
    static constexpr std::chrono::milliseconds connectionDeadline = std::chrono::seconds(2);
    // Connections served at once; further ones are closed at once, so idle ones cannot use up
    // the process's file descriptors.
    static constexpr int maxOpenConnections = 16;

    // folder: where the lock and the socket live (the user's runtime folder in the application).
    explicit SingleInstance(QString folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The runtime folder of the session ($XDG_RUNTIME_DIR), or empty when there is none.
    static QString runtimeFolder();

    // Takes the lock and starts listening; false when another live process holds it. Once
    // primary, a listening socket that fails (the server closes it when accepting fails, for
    // example when the process is out of file descriptors) or whose file is removed is made
    // again. An idle primary never wakes up for it.
    bool becomePrimary();

    // The message that asks the primary process to run a named action (`wexo --action NAME`).
    static QString actionMessage(const QString& action);

    // From a later process: sends url (empty: just come to the front; or an actionMessage) to the
    // primary one and
    // calls done(true) once it has confirmed, done(false) when it refused the message or cannot
    // be reached in time. Retries while the primary is still starting up. Needs a running event
    // loop.
    void forward(const QString& url, std::function<void(bool)> done);

signals:
    // In the primary process, for each message of a later one.
    void urlReceived(const QString& url);
    void activationRequested();
    void actionRequested(const QString& action);

private:
    void acceptConnections();
    void readMessage(QLocalSocket* socket);
    static void answer(QLocalSocket* socket, QByteArrayView reply);
    bool listen();
    void keepListening();
    QString lockPath() const;
    QString socketPath() const;

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    QFileSystemWatcher m_socketWatch;
    QTimer m_listenRetry;
    bool m_refusingConnections = false;
};

} // namespace wexo
