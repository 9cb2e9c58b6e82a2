/*
 * Publishes the relay's URL in a per-user file that a lock file guards, and removes that file on
 * destruction only if it still holds the bytes this object wrote. Calls go in order: claim creates
 * the directory with owner-only permissions and takes the lock, then publish writes the URL and
 * keeps the written bytes in m_written. When claim finds another live holder, it reads that
 * holder's published URL instead.
 */
#include "AddressFile.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace wexo::relay {

namespace {

// Owner read and write only; the directory also gets owner execute so that it can be entered.
constexpr auto kUserOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

AddressFile::AddressFile(QString directory)
    : m_directory(std::move(directory)) {}

AddressFile::~AddressFile() {
    if (m_written.isEmpty())
        return;
    // Only what this relay wrote: a file someone else put there since stays.
    QFile file(filePath());
    // The whole contents are compared with m_written, so a file rewritten by another relay since
    // publish stays.
    if (file.open(QIODevice::ReadOnly) && file.readAll() == m_written) {
        file.close();
        file.remove();
    }
}

QString AddressFile::defaultDirectory() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // An unset or empty XDG_RUNTIME_DIR gives an empty directory string.
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/wexo");
}

QString AddressFile::filePath() const {
    return m_directory + QStringLiteral("/relay");
}

bool AddressFile::claim(QString* published, QString* error) {
    if (!QDir().mkpath(m_directory) ||
        !QFile::setPermissions(m_directory, kUserOnly | QFileDevice::ExeOwner)) {
        *error = QStringLiteral("cannot create %1").arg(m_directory);
        return false;
    }
    m_lock = std::make_unique<QLockFile>(m_directory + QStringLiteral("/relay.lock"));
    // A lock whose relay died is taken over; a live one's is never stale, however old.
    m_lock->setStaleLockTime(0);
    // tryLock without a timeout returns at once; on success the lock stays held for this object's
    // lifetime.
    if (m_lock->tryLock())
        return true;
    // LockFailedError means another process holds the lock; its first line, at most 1024 bytes, is
    // read, and *error is left untouched.
    if (m_lock->error() == QLockFile::LockFailedError) {
        QFile file(filePath());
        if (file.open(QIODevice::ReadOnly))
            *published = QString::fromUtf8(file.readLine(1024)).trimmed();
    } else {
        *error = QStringLiteral("cannot lock %1").arg(m_directory + QStringLiteral("/relay.lock"));
    }
    // The lock object is dropped on every failure, so a later claim starts afresh.
    m_lock.reset();
    return false;
}

bool AddressFile::publish(const QUrl& url, QString* error) {
    const QByteArray contents = url.toString(QUrl::FullyEncoded).toUtf8() + '\n';
    // QSaveFile replaces the target only on commit, so a reader never sees a half-written line.
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kUserOnly) || file.write(contents) < 0 ||
        !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(filePath(), file.errorString());
        return false;
    }
    m_written = contents;
    return true;
}

} // namespace wexo::relay
