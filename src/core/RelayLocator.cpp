/*
 * Finds the relay's address from three sources in order: a settings value that passes settingsUrl,
 * then, only when the settings gave nothing usable, the runtime file read through readOwnFile and
 * runtimeFileUrl, then the build's addresses. Rejected values are logged and skipped, never
 * thrown. When the build's portal is served by the relay's own origin, locate() moves the portal
 * onto whichever relay was found and keeps the build portal's path.
 */
#include "core/RelayLocator.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wexo {

namespace {

Q_LOGGING_CATEGORY(lcLocator, "wexo.relay", QtInfoMsg)

// A runtime file is one short line; anything longer is not the relay's.
constexpr qint64 kRuntimeFileLimit = 256;

// The same server: scheme, host and port agree.
bool sameOrigin(const QUrl& a, const QUrl& b) {
    // QUrl::port() is -1 when no port is written, so two URLs without a port match, but one with
    // an explicit default port does not match one without.
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

// The file's bytes when this user owns it and nobody else may write it; a link is not followed,
// so it cannot point the check at another file.
std::optional<QByteArray> readOwnFile(const QString& path) {
    // O_NOFOLLOW makes open fail on a symbolic link; O_NONBLOCK keeps open from hanging on a FIFO
    // at the path, which the S_ISREG check then rejects.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    // The checks run on the opened descriptor, not on the path, so they judge the very file that
    // is then read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        qCWarning(lcLocator) << "ignoring" << path << "(not a file of this user, or others may write it)";
        return std::nullopt;
    }
    QFile file;
    // On success QFile takes over the descriptor and closes it when file goes out of scope.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    // Reads one byte past the limit so that runtimeFileUrl can tell a file that is too long from
    // one exactly at the limit.
    return file.read(kRuntimeFileLimit + 1);
}

} // namespace

QString RelayLocator::defaultRuntimeFile() {
    // Unset or empty gives an empty path, which turns the runtime-file source in locate() off.
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtimeDir.isEmpty())
        return {};
    return runtimeDir + QStringLiteral("/wexo/relay");
}

// Whether the portal follows the relay is decided once, from the build's addresses alone.
RelayLocator::RelayLocator(QUrl buildRelayUrl, QUrl buildPortalUrl, QString runtimeFile)
    : m_buildRelayUrl(std::move(buildRelayUrl))
    , m_buildPortalUrl(std::move(buildPortalUrl))
    , m_runtimeFile(std::move(runtimeFile)) {
    // The dev and package builds' portal is the relay itself; a separate portal stays where it is.
    m_portalFollowsRelay = m_buildRelayUrl.scheme() == u"http" &&
                           sameOrigin(m_buildRelayUrl, m_buildPortalUrl) &&
                           BuildConfig::isAllowedServiceUrl(m_buildRelayUrl);
}

RelayLocator::Address RelayLocator::locate() const {
    Address address{m_buildRelayUrl, m_buildPortalUrl, Source::Build};
    // Settings are read again on every call, so a changed address applies at the next locate().
    const QVariant chosen = QSettings(QStringLiteral("Wexo"), QStringLiteral("Wexo")).value(settingsKey);
    // A value that is set but unusable is logged and leaves source at Build, so the runtime file
    // is still tried.
    if (chosen.isValid()) {
        if (const std::optional<QUrl> url = settingsUrl(chosen))
            address = {*url, m_buildPortalUrl, Source::Settings};
        else
            qCWarning(lcLocator) << "ignoring the relay address in the settings" << chosen.toString()
                                 << "(https only, or http to this machine)";
    }
    // The runtime file counts only when the settings supplied nothing usable.
    if (address.source == Source::Build && !m_runtimeFile.isEmpty()) {
        if (const std::optional<QUrl> url = runtimeFileUrl(m_runtimeFile))
            address = {*url, m_buildPortalUrl, Source::RuntimeFile};
    }
    if (m_portalFollowsRelay && address.source != Source::Build) {
        QUrl portal = address.relayUrl;
        portal.setPath(m_buildPortalUrl.path());
        address.portalUrl = portal;
    }
    return address;
}

std::optional<QUrl> RelayLocator::settingsUrl(const QVariant& value) {
    // Only a string is accepted; numbers or lists stored under the key are rejected, not
    // converted.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    // StrictMode leaves a malformed string as an invalid QUrl instead of repairing it.
    QUrl url(value.toString().trimmed(), QUrl::StrictMode);
    // User info, a query or a fragment rule the URL out even when its scheme and host pass.
    if (!BuildConfig::isAllowedServiceUrl(url) || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment())
        return std::nullopt;
    // A bare host gets "/" as its path, the same form runtimeFileUrl returns.
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/"));
    return url;
}

std::optional<QUrl> RelayLocator::runtimeFileUrl(const QString& path) {
    const std::optional<QByteArray> content = readOwnFile(path);
    if (!content)
        return std::nullopt;
    static const QRegularExpression loopbackUrl(QStringLiteral("^http://127\\.0\\.0\\.1:([0-9]{1,5})/?$"));
    const QRegularExpressionMatch match = loopbackUrl.match(QString::fromLatin1(content->trimmed()));
    // A failed match leaves port 0, which the range check rejects; 99999 matches five digits but
    // fails the upper bound.
    const int port = match.hasMatch() ? match.captured(1).toInt() : 0;
    // The size is checked on the untrimmed bytes: more than 256 means the file was longer than
    // allowed.
    if (content->size() > kRuntimeFileLimit || port < 1 || port > 65535) {
        qCWarning(lcLocator) << "ignoring" << path << "(it holds no relay address on 127.0.0.1)";
        return std::nullopt;
    }
    // Rebuilt from the port alone, so the result ends in "/" whether or not the file had one.
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
}

} // namespace wexo
