#include "app/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>

Q_LOGGING_CATEGORY(lcSingleInstance, "wexo.app.instance", QtWarningMsg)

namespace wexo {

namespace {

using namespace std::chrono_literals;

const QString kName = QStringLiteral("wexo");
constexpr QByteArrayView kConfirmation = "ok\n";
constexpr QByteArrayView kRefusal = "refused\n";
// Marks an action's message; no URL has this scheme.
const QString kActionPrefix = QStringLiteral("action:");
// How often a listening socket that could not be made again is retried.
constexpr auto kListenRetryInterval = 1s;
// How long a later process keeps trying while the first one is still starting up.
constexpr auto kForwardDeadline = 5s;
constexpr auto kRetryInterval = 100ms;

} // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(folder)) {
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    m_listenRetry.setInterval(kListenRetryInterval);
    connect(&m_listenRetry, &QTimer::timeout, this, &SingleInstance::keepListening);
    // The server removes its socket file when it closes the socket, as when accepting fails:
    // watching the file notices that without waking up while all is well.
    connect(&m_socketWatch, &QFileSystemWatcher::fileChanged, this, &SingleInstance::keepListening);
}

SingleInstance::~SingleInstance() {
    m_server.close();
}

QString SingleInstance::runtimeFolder() {
    // $XDG_RUNTIME_DIR, checked to be the user's own and private; Qt makes a private folder of
    // the user's when the session has none.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString SingleInstance::actionMessage(const QString& action) {
    return kActionPrefix + action;
}

QString SingleInstance::lockPath() const {
    return QDir(m_folder).filePath(kName + QStringLiteral(".lock"));
}

QString SingleInstance::socketPath() const {
    return QDir(m_folder).filePath(kName + QStringLiteral(".socket"));
}

bool SingleInstance::becomePrimary() {
    auto lock = std::make_unique<QLockFile>(lockPath());
    // Never stale by age: only a lock whose process is gone is taken over.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() != QLockFile::LockFailedError)
            return true; // the folder is unusable: run alone rather than not at all
        return false;
    }
    m_lock = std::move(lock);
    if (!listen())
        qCWarning(lcSingleInstance) << "cannot listen for other Wexo processes:" << m_server.errorString();
    if (!m_server.isListening())
        m_listenRetry.start();
    return true;
}

bool SingleInstance::listen() {
    // A socket left behind by a process that died, or by our own server that failed; ours now
    // that we hold the lock.
    QLocalServer::removeServer(socketPath());
    if (!m_server.listen(socketPath()))
        return false;
    m_socketWatch.addPath(socketPath());
    return true;
}

void SingleInstance::keepListening() {
    if (m_server.isListening() && QFileInfo::exists(socketPath()))
        return;
    // QLocalServer closes its socket (and removes its file) when accepting a connection fails; a
    // socket whose file someone else removed can no longer be reached. The retries that follow a
    // failure log nothing more.
    if (!m_listenRetry.isActive())
        qCWarning(lcSingleInstance) << "stopped listening for other Wexo processes:"
                                    << (m_server.isListening() ? QStringLiteral("its socket file was removed")
                                                               : m_server.errorString())
                                    << "- listening again";
    m_server.close();
    if (listen()) {
        qCWarning(lcSingleInstance) << "listening for other Wexo processes again";
        m_listenRetry.stop();
    } else {
        m_listenRetry.start();
    }
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        // The server owns its connections until they are deleted, so its children are the open ones.
        if (m_server.findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly).size() > maxOpenConnections) {
            if (!std::exchange(m_refusingConnections, true))
                qCWarning(lcSingleInstance) << "more than" << maxOpenConnections
                                            << "connections from other processes; closing new ones";
            socket->abort();
            delete socket;
            continue;
        }
        m_refusingConnections = false;
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        QTimer::singleShot(connectionDeadline, socket, [socket] {
            qCDebug(lcSingleInstance) << "closing a connection that sent no message in time";
            socket->abort();
            socket->deleteLater();
        });
    }
}

void SingleInstance::readMessage(QLocalSocket* socket) {
    // A message is one line, ended by LF, CR or CRLF. Unread bytes stay in the socket.
    const QByteArray head = socket->peek(maxMessageBytes + 1);
    const auto terminator =
        std::find_if(head.cbegin(), head.cend(), [](char c) { return c == '\n' || c == '\r'; });
    if (terminator == head.cend() && head.size() <= maxMessageBytes)
        return; // the line is not complete yet
    // One answer per connection: what arrives after it is not read.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    if (terminator == head.cend()) {
        qCWarning(lcSingleInstance) << "refused a message longer than" << maxMessageBytes << "bytes";
        answer(socket, kRefusal);
        return;
    }
    const QString url = QString::fromUtf8(head.first(terminator - head.cbegin())).trimmed();
    answer(socket, kConfirmation);
    if (url.isEmpty())
        emit activationRequested();
    else if (url.startsWith(kActionPrefix))
        emit actionRequested(url.mid(kActionPrefix.size()));
    else
        emit urlReceived(url);
}

void SingleInstance::answer(QLocalSocket* socket, QByteArrayView reply) {
    // Unread bytes would reset the connection before the sender reads the answer.
    socket->readAll();
    socket->write(reply.data(), reply.size());
    socket->disconnectFromServer();
}

void SingleInstance::forward(const QString& url, std::function<void(bool)> done) {
    const QByteArray message = url.toUtf8() + '\n';
    auto* socket = new QLocalSocket(this);
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    auto finish = [socket, done = std::move(done)](bool delivered) {
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
        done(delivered);
    };
    connect(deadline, &QTimer::timeout, socket, [finish] { finish(false); });
    connect(socket, &QLocalSocket::connected, socket, [socket, message] { socket->write(message); });
    connect(socket, &QLocalSocket::readyRead, socket, [socket, finish] {
        if (!socket->canReadLine())
            return;
        const QByteArray answer = socket->readLine();
        if (answer == kRefusal)
            qCWarning(lcSingleInstance) << "the running Wexo refused the message";
        finish(answer == kConfirmation);
    });
    connect(socket, &QLocalSocket::errorOccurred, socket, [this, socket] {
        // The first process may hold the lock but not listen yet: try again shortly.
        QTimer::singleShot(kRetryInterval, socket, [this, socket] {
            socket->abort();
            socket->connectToServer(socketPath());
        });
    });
    deadline->start(kForwardDeadline);
    socket->connectToServer(socketPath());
}

} // namespace wexo
