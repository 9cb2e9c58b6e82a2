#pragma once

#include "ConversationTurn.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace wexo::relay {

// What must outlive a restart for a running client to carry on: the signing secret, the
// refresh tokens and the conversations. Without a directory it all lives in memory. Refresh
// tokens are kept only as SHA-256 digests, so the files hold nothing a client could replay.
//
// Files in the directory (created user-only):
//   secret                  the 32-byte signing secret
//   refresh-tokens.json     {"<sha256 hex of the token>": "<user id>"}
//   conversations/<id>.json one turn each (ConversationTurn::toJson)
class State {
public:
    explicit State(const QString& directory = {});

    // Reads the directory, creating it and a fresh secret on first use. Always succeeds in
    // memory; with a directory false means it cannot be used (error tells why).
    bool load(QString* error);

    QByteArray secret() const { return m_secret; }
    void setSecret(const QByteArray& secret);

    void addRefreshToken(const QString& token, const QString& userId);
    std::optional<QString> userForRefreshToken(const QString& token) const;

    void addTurn(const ConversationTurn& turn);
    const ConversationTurn* turn(const QString& id) const;

private:
    bool write(const QString& name, const QByteArray& contents) const;
    void writeRefreshTokens() const;

    QString m_directory;
    QByteArray m_secret;
    QHash<QByteArray, QString> m_refreshTokens; // digest -> user id
    QHash<QString, ConversationTurn> m_turns;
};

} // namespace wexo::relay
