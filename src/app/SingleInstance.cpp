#include "app/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <chrono>

Q_LOGGING_CATEGORY(lcSingleInstance, "wexo.app.instance", QtWarningMsg)

namespace wexo {

namespace {

using namespace std::chrono_literals;

const QString kName = QStringLiteral("wexo");
constexpr QByteArrayView kConfirmation = "ok\n";
// How long a later process keeps trying while the first one is still starting up.
constexpr auto kForwardDeadline = 5s;
constexpr auto kRetryInterval = 100ms;

} // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(folder)) {
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance() {
    m_server.close();
}

QString SingleInstance::runtimeFolder() {
    // $XDG_RUNTIME_DIR, checked to be the user's own and private; Qt makes a private folder of
    // the user's when the session has none.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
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
    // A socket left behind by a process that died; ours now that we hold the lock.
    QLocalServer::removeServer(socketPath());
    if (!m_server.listen(socketPath()))
        qCWarning(lcSingleInstance) << "cannot listen for other Wexo processes:" << m_server.errorString();
    return true;
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > maxMessageBytes) {
                    qCWarning(lcSingleInstance) << "dropping an oversized message";
                    socket->abort();
                }
                return;
            }
            const QString url = QString::fromUtf8(socket->readLine(maxMessageBytes + 1)).trimmed();
            socket->write(kConfirmation.data(), kConfirmation.size());
            socket->disconnectFromServer();
            if (url.isEmpty())
                emit activationRequested();
            else
                emit urlReceived(url);
        });
    }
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
        if (socket->bytesAvailable() >= kConfirmation.size())
            finish(socket->read(kConfirmation.size()) == kConfirmation);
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
