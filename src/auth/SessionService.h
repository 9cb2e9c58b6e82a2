#pragma once

#include "AuthClient.h"
#include "core/BuildConfig.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wexo {

// Who is signed in, for the rest of the application: the sign-in state kept in memory, and the
// access token on request. The state and the token are read from the keyring once at
// construction and again after every "AuthStatusChanged"; the token read last is kept and
// given to askers until then, or until a write to the keyring is asked, after which the next
// asker has it read again. It is refreshed at the portal when the asker finds it unusable. The
// keyring is only reached through the KeyringQueue, so nothing here blocks the main thread.
// Main thread only.
class SessionService : public QObject {
    Q_OBJECT
public:
    using TokenHandler = std::function<void(const std::optional<QString>& token)>;
    // Whether a stored token can be used as it is; false has it refreshed first.
    using TokenCheck = std::function<bool(const QString& token)>;

    // portalUrl: where the token is refreshed.
    explicit SessionService(QUrl portalUrl = BuildConfig::portalUrl(), QObject* parent = nullptr);
    // portalUrl gives the portal's address at each refresh, for a portal that may move.
    explicit SessionService(std::function<QUrl()> portalUrl, QObject* parent = nullptr);

    // False until the first reading of the keyring has answered.
    bool isLoaded() const { return m_loaded; }
    bool isSignedIn() const { return m_signedIn; }
    // The "sub" claim of the access token last read for the sign-in state.
    std::optional<QString> userId() const { return m_userId; }

    // Gives done the stored access token, or none when there is none. When usable rejects it,
    // it is refreshed first and done gets the new token (none when the refresh failed, which
    // signs out). Askers at the same time share one reading and one refresh. done runs on the
    // main thread after this returns, unless context was destroyed first.
    void validAccessToken(QObject* context, TokenCheck usable, TokenHandler done);

signals:
    // The first reading of the sign-in state has answered.
    void loaded();
    // The sign-in state has been read again after an "AuthStatusChanged".
    void authStatusRead();

private:
    struct Asker {
        QPointer<QObject> context;
        TokenCheck usable;
        TokenHandler done;
    };
    using Askers = std::vector<Asker>;

    // The access token as the keyring held it after the writes counted by writesAsked.
    struct KnownToken {
        std::optional<QString> token;
        quint64 afterWrites = 0;
    };

    void readStatus(bool first);
    void readToken();
    void tokenRead(const std::shared_ptr<Askers>& askers, const std::optional<QString>& token);
    void refresh(Askers askers);
    // Reads the access token through the keyring's queue and keeps it, unless the sign-in state
    // changed while the reading waited.
    void readAndKeep(std::function<void(const std::optional<QString>& token)> done);
    // The kept token, when no write was asked since it was read.
    const KnownToken* knownToken() const;

    std::function<QUrl()> m_portalUrl;
    bool m_loaded = false;
    bool m_signedIn = false;
    std::optional<QString> m_userId;
    std::optional<KnownToken> m_known;
    // Counts the "AuthStatusChanged" seen: a reading asked before the last one is not kept.
    quint64 m_statusChanges = 0;
    // The askers waiting for the reading in flight, and the writes asked when it was asked.
    std::shared_ptr<Askers> m_reading;
    quint64 m_readingAfterWrites = 0;
    // The askers waiting for the refresh in flight.
    std::shared_ptr<Askers> m_refreshing;
};

} // namespace wexo
