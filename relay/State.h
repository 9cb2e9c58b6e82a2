#pragma once

#include "ConversationTurn.h"

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QString>

#include <optional>

namespace wexo::relay {

// How long stored conversations are kept, and how much of them.
struct StateLimits {
    qint64 maxAgeDays = 30;
    qint64 maxBytes = 500LL * 1024 * 1024;
};

// What must outlive a restart for a running client to carry on: the signing secret, the
// refresh tokens and the conversations. Without a directory it all lives in memory. Refresh
// tokens are kept only as SHA-256 digests, so the files hold nothing a client could replay.
//
// Files in the directory (created user-only):
//   secret                  the 32-byte signing secret
//   refresh-tokens.json     {"<sha256 hex of the token>": "<user id>"}
//   conversations/<id>.json one turn each (ConversationTurn::toJson), its image empty and
//                           "hasImage" true when it had one (earlier versions kept the Base64
//                           image in "image", which is still read)
//   conversations/<id>.image that turn's image as received, decoded
//
// Memory holds no more than the next question needs: with a directory, the text of recently
// used turns and no image (images are read when a question replays them; start-up reads only
// the folder's listing); without one, every turn but only the images the replay of the next
// question in its conversation may send. Stored turns expire by age and by the folder's total
// size, oldest first.
class State {
public:
    // A turn as stored: its image left out (image() reads it); hasImage says whether it had one.
    struct StoredTurn {
        ConversationTurn turn;
        bool hasImage = false;
    };

    // Turns whose text stays in memory while a directory holds them all.
    static constexpr int kCachedTurns = 256;

    explicit State(const QString& directory = {}, StateLimits limits = {});

    // Reads the directory, creating it and a fresh secret on first use. Always succeeds in
    // memory; with a directory false means it cannot be used (error tells why).
    bool load(QString* error);

    QByteArray secret() const { return m_secret; }
    void setSecret(const QByteArray& secret);

    void addRefreshToken(const QString& token, const QString& userId);
    std::optional<QString> userForRefreshToken(const QString& token) const;

    void addTurn(const ConversationTurn& turn);
    std::optional<StoredTurn> turn(const QString& id);
    // The turn's image as received (Base64); empty when it has none (any more).
    QString image(const QString& id);

    // How many turns are stored, and the bytes their files take.
    qsizetype turnCount() const;
    qint64 storedBytes() const { return m_storedBytes; }

private:
    struct FileEntry {
        qint64 modifiedMs = 0;
        qint64 bytes = 0;
    };

    bool write(const QString& name, const QByteArray& contents) const;
    void writeRefreshTokens() const;
    QString turnPath(const QString& id, const QString& suffix) const;
    std::optional<ConversationTurn> readTurnFile(const QString& id, bool* hasImage) const;
    void releaseOldImages(const QString& newestId);
    void expire();
    void removeStored(const QString& id);

    QString m_directory;
    StateLimits m_limits;
    QByteArray m_secret;
    QHash<QByteArray, QString> m_refreshTokens; // digest -> user id

    // Without a directory: every turn, images only where the replay may still send them.
    QHash<QString, ConversationTurn> m_memory;
    // With a directory: what is stored, and the text of recently used turns.
    QHash<QString, FileEntry> m_files;
    qint64 m_storedBytes = 0;
    QCache<QString, StoredTurn> m_cache{kCachedTurns};
};

} // namespace wexo::relay
