/*
 * Keeps the relay's lasting data: the signing secret, refresh tokens, and conversation turns with
 * their screenshots. With a directory, all of it is written to owner-only files, and m_files
 * indexes each stored turn's time and size so that expire can apply the age and size limits.
 * Without one, everything lives in m_memory for the run only. load must come first: it sets the
 * secret and builds the index. Turn text is read lazily and cached; images are read only through
 * image().
 */
#include "State.h"

#include "ReplayHistory.h"
#include "TokenSigner.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcState, "wexo.relay.state")

namespace wexo::relay {

namespace {

const QString kSecretFile = QStringLiteral("secret");
const QString kRefreshTokensFile = QStringLiteral("refresh-tokens.json");
const QString kConversationsDir = QStringLiteral("conversations");
constexpr auto kUserOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr auto kUserOnlyDir = kUserOnly | QFileDevice::ExeOwner;
const QString kTurnSuffix = QStringLiteral(".json");
const QString kImageSuffix = QStringLiteral(".image");
const QString kHasImage = QStringLiteral("hasImage");

// The file and the map hold only hex SHA-256 digests of refresh tokens; a lookup hashes the
// presented token the same way.
QByteArray digest(const QString& token) {
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex();
}

// A missing or unreadable file and JSON that is not an object both give nullopt.
std::optional<QJsonObject> readJsonObject(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

State::State(const QString& directory, StateLimits limits)
    : m_directory(directory)
    , m_limits(limits) {}

bool State::load(QString* error) {
    if (m_directory.isEmpty()) {
        // With no directory a fresh secret is made on each run, so tokens do not outlast the
        // process.
        m_secret = TokenSigner::randomSecret();
        return true;
    }
    const QDir dir(m_directory);
    // mkpath creates the state directory and its conversations subdirectory together; both are
    // then limited to the owner.
    if (!dir.mkpath(kConversationsDir) || !QFile::setPermissions(m_directory, kUserOnlyDir) ||
        !QFile::setPermissions(dir.filePath(kConversationsDir), kUserOnlyDir)) {
        *error = QStringLiteral("cannot create the state directory %1").arg(m_directory);
        return false;
    }

    QFile secretFile(dir.filePath(kSecretFile));
    if (secretFile.exists()) {
        if (secretFile.open(QIODevice::ReadOnly))
            m_secret = secretFile.readAll();
        // A failed open leaves the secret empty, so that case also lands here; a short or
        // unreadable secret is an error rather than being replaced.
        if (m_secret.size() < 32) {
            *error = QStringLiteral("cannot read the signing secret in %1").arg(secretFile.fileName());
            return false;
        }
    } else {
        m_secret = TokenSigner::randomSecret();
        if (!write(kSecretFile, m_secret)) {
            *error = QStringLiteral("cannot write the signing secret in %1").arg(m_directory);
            return false;
        }
    }

    if (QFile::exists(dir.filePath(kRefreshTokensFile))) {
        const auto tokens = readJsonObject(dir.filePath(kRefreshTokensFile));
        if (!tokens) {
            *error = QStringLiteral("cannot read %1").arg(dir.filePath(kRefreshTokensFile));
            return false;
        }
        // Entries whose value is not a string are skipped; keys are hex digests, so Latin-1 holds
        // them exactly.
        for (auto it = tokens->begin(); it != tokens->end(); ++it)
            if (it.value().isString())
                m_refreshTokens.insert(it.key().toLatin1(), it.value().toString());
    }

    // The listing only: turns and images are read when a question needs them.
    const QDir conversations(dir.filePath(kConversationsDir));
    const QFileInfoList files = conversations.entryInfoList({QLatin1Char('*') + kTurnSuffix}, QDir::Files);
    for (const QFileInfo& file : files) {
        // completeBaseName turns "abc.json" into the turn id "abc"; the file's modification time
        // stands for the turn's age.
        m_files.insert(file.completeBaseName(), {file.lastModified().toMSecsSinceEpoch(), file.size()});
        m_storedBytes += file.size();
    }
    for (const QFileInfo& image :
         conversations.entryInfoList({QLatin1Char('*') + kImageSuffix}, QDir::Files)) {
        // An image's size is added to its turn's entry, so that removing the turn releases both.
        const auto entry = m_files.find(image.completeBaseName());
        if (entry == m_files.end()) {
            QFile::remove(image.filePath()); // its turn is gone
            continue;
        }
        entry->bytes += image.size();
        m_storedBytes += image.size();
    }
    // The age and size limits are applied to what was found on disk before anything is served.
    expire();
    return true;
}

bool State::write(const QString& name, const QByteArray& contents) const {
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the previous contents in place.
    QSaveFile file(QDir(m_directory).filePath(name));
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kUserOnly) || file.write(contents) < 0 ||
        !file.commit()) {
        qCWarning(lcState) << "cannot write" << file.fileName() << file.errorString();
        return false;
    }
    return true;
}

void State::setSecret(const QByteArray& secret) {
    m_secret = secret;
    // Without a directory the secret is only held in memory.
    if (!m_directory.isEmpty())
        write(kSecretFile, m_secret);
}

void State::addRefreshToken(const QString& token, const QString& userId) {
    // The same token added again replaces its user; the whole map is rewritten on every add.
    m_refreshTokens.insert(digest(token), userId);
    writeRefreshTokens();
}

std::optional<QString> State::userForRefreshToken(const QString& token) const {
    const auto it = m_refreshTokens.constFind(digest(token));
    if (it == m_refreshTokens.constEnd())
        return std::nullopt;
    return *it;
}

void State::writeRefreshTokens() const {
    if (m_directory.isEmpty())
        return;
    QJsonObject tokens;
    for (auto it = m_refreshTokens.begin(); it != m_refreshTokens.end(); ++it)
        tokens.insert(QString::fromLatin1(it.key()), it.value());
    write(kRefreshTokensFile, QJsonDocument(tokens).toJson(QJsonDocument::Compact));
}

QString State::turnPath(const QString& id, const QString& suffix) const {
    return kConversationsDir + u'/' + id + suffix;
}

void State::addTurn(const ConversationTurn& turn) {
    // In memory the full turn, image included, is stored, and older images are trimmed at once.
    if (m_directory.isEmpty()) {
        m_memory.insert(turn.id, turn);
        releaseOldImages(turn.id);
        return;
    }
    ConversationTurn text = turn;
    text.image.clear();
    QJsonObject json = text.toJson();
    qint64 bytes = 0;
    if (!turn.image.isEmpty()) {
        json.insert(kHasImage, true);
        // The image is stored as raw bytes decoded from Base64, about three quarters of the
        // encoded size: 4 Base64 characters become 3 bytes.
        const QByteArray image = QByteArray::fromBase64(turn.image.toLatin1());
        // On a failed write the turn is not indexed, so turn() and image() report it missing.
        if (!write(turnPath(turn.id, kImageSuffix), image))
            return;
        bytes += image.size();
    }
    const QByteArray contents = QJsonDocument(json).toJson(QJsonDocument::Compact);
    if (!write(turnPath(turn.id, kTurnSuffix), contents))
        return;
    bytes += contents.size();
    m_files.insert(turn.id, {QDateTime::currentMSecsSinceEpoch(), bytes});
    m_storedBytes += bytes;
    // The cache holds only the text and whether an image exists, never the image itself.
    m_cache.insert(turn.id, new StoredTurn{text, !turn.image.isEmpty()});
    expire();
}

std::optional<ConversationTurn> State::readTurnFile(const QString& id, bool* hasImage) const {
    const auto object = readJsonObject(QDir(m_directory).filePath(turnPath(id, kTurnSuffix)));
    auto turn = object ? ConversationTurn::fromJson(*object) : std::nullopt;
    // A file whose id does not match its name is treated as unreadable.
    if (!turn || turn->id != id) {
        qCWarning(lcState) << "cannot read the stored turn" << id;
        return std::nullopt;
    }
    *hasImage = object->value(kHasImage).toBool() || !turn->image.isEmpty();
    return turn;
}

std::optional<State::StoredTurn> State::turn(const QString& id) {
    if (m_directory.isEmpty()) {
        const auto it = m_memory.constFind(id);
        if (it == m_memory.constEnd())
            return std::nullopt;
        // The in-memory turn is returned without its image, just as on disk; the image is fetched
        // through image().
        StoredTurn stored{*it, !it->image.isEmpty()};
        stored.turn.image.clear();
        return stored;
    }
    // Only indexed turns are read, so expired ones are not brought back from a cached copy or a
    // stray file.
    if (!m_files.contains(id))
        return std::nullopt;
    if (const StoredTurn* cached = m_cache.object(id))
        return *cached;
    bool hasImage = false;
    auto turn = readTurnFile(id, &hasImage);
    if (!turn)
        return std::nullopt;
    turn->image.clear();
    m_cache.insert(id, new StoredTurn{*turn, hasImage});
    return StoredTurn{*turn, hasImage};
}

QString State::image(const QString& id) {
    if (m_directory.isEmpty())
        return m_memory.value(id).image;
    if (!m_files.contains(id))
        return {};
    QFile file(QDir(m_directory).filePath(turnPath(id, kImageSuffix)));
    // The raw bytes are re-encoded to Base64, the form ConversationTurn::image holds.
    if (file.open(QIODevice::ReadOnly))
        return QString::fromLatin1(file.readAll().toBase64());
    bool hasImage = false;
    // With no image file, an image stored inline in the turn's JSON is used.
    const auto turn = readTurnFile(id, &hasImage); // as earlier versions stored it
    return turn ? turn->image : QString();
}

qsizetype State::turnCount() const {
    return m_directory.isEmpty() ? m_memory.size() : m_files.size();
}

// Images older than the ones the conversation's next question may replay are let go.
void State::releaseOldImages(const QString& newestId) {
    int images = 0;
    // Follows previousId from the newest turn back through the conversation; the walk ends at a
    // turn with no predecessor or at one that is not stored. With images on five turns, the newest
    // three keep theirs and the two older are cleared.
    for (auto it = m_memory.find(newestId); it != m_memory.end(); it = m_memory.find(it->previousId)) {
        if (!it->image.isEmpty() && ++images > ReplayHistory::kKeptImages)
            it->image = QString();
        if (it->previousId.isEmpty())
            break;
    }
}

void State::expire() {
    // keep-days=30 puts the cutoff 2,592,000,000 ms before now.
    const qint64 oldest = QDateTime::currentMSecsSinceEpoch() - m_limits.maxAgeDays * 24 * 3600 * 1000;
    QList<QString> expired;
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
        if (it->modifiedMs < oldest)
            expired.append(it.key());
    for (const QString& id : expired)
        removeStored(id);
    if (m_storedBytes <= m_limits.maxBytes)
        return;
    QList<QPair<qint64, QString>> byAge;
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
        byAge.append({it->modifiedMs, it.key()});
    // Pairs sort by time and then by id, oldest first.
    std::sort(byAge.begin(), byAge.end());
    // The newest turn stays whatever its size: its conversation goes on from it.
    for (qsizetype i = 0; i + 1 < byAge.size() && m_storedBytes > m_limits.maxBytes; ++i)
        removeStored(byAge[i].second);
}

void State::removeStored(const QString& id) {
    const QDir dir(m_directory);
    QFile::remove(dir.filePath(turnPath(id, kTurnSuffix)));
    QFile::remove(dir.filePath(turnPath(id, kImageSuffix)));
    // The recorded bytes include the image, matching what load or addTurn added to the total.
    m_storedBytes -= m_files.take(id).bytes;
    // Dropped from the cache too, so turn() cannot return text whose files are gone.
    m_cache.remove(id);
}

} // namespace wexo::relay
