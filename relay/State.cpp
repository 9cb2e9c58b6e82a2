#include "State.h"

#include "TokenSigner.h"

#include <QCryptographicHash>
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

QByteArray digest(const QString& token) {
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex();
}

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

State::State(const QString& directory)
    : m_directory(directory) {}

bool State::load(QString* error) {
    if (m_directory.isEmpty()) {
        m_secret = TokenSigner::randomSecret();
        return true;
    }
    const QDir dir(m_directory);
    if (!dir.mkpath(kConversationsDir) || !QFile::setPermissions(m_directory, kUserOnlyDir) ||
        !QFile::setPermissions(dir.filePath(kConversationsDir), kUserOnlyDir)) {
        *error = QStringLiteral("cannot create the state directory %1").arg(m_directory);
        return false;
    }

    QFile secretFile(dir.filePath(kSecretFile));
    if (secretFile.exists()) {
        if (secretFile.open(QIODevice::ReadOnly))
            m_secret = secretFile.readAll();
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
        for (auto it = tokens->begin(); it != tokens->end(); ++it)
            if (it.value().isString())
                m_refreshTokens.insert(it.key().toLatin1(), it.value().toString());
    }

    const QDir conversations(dir.filePath(kConversationsDir));
    for (const QString& name : conversations.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        const auto object = readJsonObject(conversations.filePath(name));
        const auto turn = object ? ConversationTurn::fromJson(*object) : std::nullopt;
        if (turn)
            m_turns.insert(turn->id, *turn);
        else
            qCWarning(lcState) << "skipping unreadable conversation file" << name;
    }
    return true;
}

bool State::write(const QString& name, const QByteArray& contents) const {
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
    if (!m_directory.isEmpty())
        write(kSecretFile, m_secret);
}

void State::addRefreshToken(const QString& token, const QString& userId) {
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

void State::addTurn(const ConversationTurn& turn) {
    m_turns.insert(turn.id, turn);
    if (!m_directory.isEmpty())
        write(kConversationsDir + u'/' + turn.id + QStringLiteral(".json"),
              QJsonDocument(turn.toJson()).toJson(QJsonDocument::Compact));
}

const ConversationTurn* State::turn(const QString& id) const {
    const auto it = m_turns.constFind(id);
    return it == m_turns.constEnd() ? nullptr : &*it;
}

} // namespace wexo::relay
