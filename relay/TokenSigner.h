#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace wexo::relay {

// Issues and checks HS256 JSON Web Tokens carrying "sub", "userId" and "exp".
class TokenSigner {
public:
    explicit TokenSigner(QByteArray secret);

    static QByteArray randomSecret();

    const QByteArray& secret() const { return m_secret; }
    void setSecret(QByteArray secret) { m_secret = std::move(secret); }

    // "exp" is in whole seconds: the current second plus the lifetime.
    QString issue(const QString& userId, qint64 nowMs, qint64 ttlSeconds) const;
    // The user id of a well-formed token signed with this secret that has not expired at
    // nowMs (valid up to and including the moment "exp"); nothing otherwise.
    std::optional<QString> verify(const QString& token, qint64 nowMs) const;

private:
    QByteArray sign(const QByteArray& signingInput) const;

    QByteArray m_secret;
};

} // namespace wexo::relay
