#pragma once

#include "core/BuildConfig.h"

#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>

namespace wexo {

// Where the user's wexo-relay is, read now: the address in the application's settings (a relay
// the user trusts on another machine), else the one the running relay published in its runtime
// file, else the build's. Reads files and settings only; asks no server.
class RelayLocator {
public:
    // The settings key (organisation and application "Wexo") of a relay address the user chose.
    static inline const QString settingsKey = QStringLiteral("relay/url");

    enum class Source { Settings, RuntimeFile, Build };

    struct Address {
        QUrl relayUrl;
        QUrl portalUrl;
        Source source = Source::Build;
    };

    // The relay's runtime file, $XDG_RUNTIME_DIR/wexo/relay; empty without a runtime folder.
    static QString defaultRuntimeFile();

    // buildRelayUrl, buildPortalUrl: the build's addresses; where the portal is the relay's own
    // (the same loopback server), it follows the relay found.
    explicit RelayLocator(QUrl buildRelayUrl = BuildConfig::relayUrl(),
                          QUrl buildPortalUrl = BuildConfig::portalUrl(),
                          QString runtimeFile = defaultRuntimeFile());

    Address locate() const;
    const QString& runtimeFile() const { return m_runtimeFile; }

    // A settings value the application may use as the relay: https, or http to a loopback host.
    static std::optional<QUrl> settingsUrl(const QVariant& value);
    // The URL in a runtime file that this user owns and nobody else may write, when it holds one
    // line "http://127.0.0.1:PORT/".
    static std::optional<QUrl> runtimeFileUrl(const QString& path);

private:
    QUrl m_buildRelayUrl;
    QUrl m_buildPortalUrl;
    QString m_runtimeFile;
    bool m_portalFollowsRelay = false;
};

} // namespace wexo
