/*
 * Builds and checks three-segment HS256 tokens. issue encodes a fixed header and the payload as
 * compact JSON in unpadded Base64url, joins them with a dot and appends the HMAC-SHA256 of that
 * text under the secret. verify recomputes the HMAC over the first two segments exactly as
 * received and compares it with the third before decoding anything. Only after that does it check
 * the header's algorithm, the subject and the expiry.
 */
#include "TokenSigner.h"

#include "Random.h"
#include "core/TokenPayload.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

namespace wexo::relay {

namespace {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray encodeSegment(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64(kBase64Url);
}

// Every byte is visited whatever the first difference, so the time taken does not show how much of
// a forged signature matched; only a length mismatch returns early.
bool equalInConstantTime(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

TokenSigner::TokenSigner(QByteArray secret)
    : m_secret(std::move(secret)) {}

QByteArray TokenSigner::randomSecret() {
    return randomBytes(32);
}

QByteArray TokenSigner::sign(const QByteArray& signingInput) const {
    return QMessageAuthenticationCode::hash(signingInput, m_secret, QCryptographicHash::Sha256);
}

QString TokenSigner::issue(const QString& userId, qint64 nowMs, qint64 ttlSeconds) const {
    const QByteArray header = encodeSegment(
        {{QStringLiteral("alg"), QStringLiteral("HS256")}, {QStringLiteral("typ"), QStringLiteral("JWT")}});
    // "exp" drops the milliseconds before adding the lifetime: nowMs 12345 with ttlSeconds 60
    // gives 12 + 60 = 72.
    const QByteArray payload = encodeSegment({{QStringLiteral("sub"), userId},
                                              {QStringLiteral("userId"), userId},
                                              {QStringLiteral("exp"), nowMs / 1000 + ttlSeconds}});
    // The signature covers these exact encoded bytes; verify rebuilds the input from the received
    // segments, not from re-encoded JSON.
    const QByteArray signingInput = header + '.' + payload;
    return QString::fromLatin1(signingInput + '.' + sign(signingInput).toBase64(kBase64Url));
}

std::optional<QString> TokenSigner::verify(const QString& token, qint64 nowMs) const {
    const QList<QByteArray> segments = token.toLatin1().split('.');
    if (segments.size() != 3 || segments[2].isEmpty())
        return std::nullopt;
    const QByteArray signingInput = segments[0] + '.' + segments[1];
    // Both sides are unpadded Base64url of 32 bytes, so equal HMACs give equal text and any other
    // encoding of the signature is rejected.
    if (!equalInConstantTime(segments[2], sign(signingInput).toBase64(kBase64Url)))
        return std::nullopt;
    // The signature covers the exact segments, so the lenient shared decoder is enough here.
    const auto header = decodeTokenPayload(QString::fromLatin1(segments[0]));
    const auto payload = decodeTokenPayload(QString::fromLatin1(segments[1]));
    if (!header || header->value(QStringLiteral("alg")) != QStringLiteral("HS256") || !payload)
        return std::nullopt;
    const QJsonValue exp = payload->value(QStringLiteral("exp"));
    const QJsonValue sub = payload->value(QStringLiteral("sub"));
    // A missing or non-numeric "exp", or a missing or empty "sub", rejects the token. With exp 72,
    // nowMs 72000 still passes and 72001 fails.
    if (!exp.isDouble() || !sub.isString() || sub.toString().isEmpty() ||
        static_cast<double>(nowMs) > exp.toDouble() * 1000)
        return std::nullopt;
    return sub.toString();
}

} // namespace wexo::relay
