// Token payloads: the input is a token's text. Oracles: the payload decoder agrees with a
// Base64url decoder written here from RFC 4648 (either alphabet, padding optional), and the
// user id and expiry read from a whole token agree with the same reference.

#include "FuzzCheck.h"
#include "auth/AuthClient.h"
#include "conversation/ChatGptClient.h"
#include "core/TokenPayload.h"

#include <QDateTime>
#include <QJsonDocument>

#include <cmath>
#include <cstdint>

using namespace wexo;
using namespace Qt::StringLiterals;

namespace {

int sextet(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    return -1;
}

// The segment padded with "=" to a multiple of four characters, then decoded strictly: only
// alphabet characters, then at most two "=" that complete the last group.
std::optional<QByteArray> referenceDecode(const QByteArray& segment) {
    qsizetype dataLength = segment.size();
    while (dataLength > 0 && segment[dataLength - 1] == '=')
        --dataLength;
    const qsizetype paddedLength = (segment.size() + 3) / 4 * 4;
    const qsizetype padding = paddedLength - dataLength;
    if (padding > 2)
        return std::nullopt;
    QByteArray bytes;
    quint32 bits = 0;
    int bitCount = 0;
    for (qsizetype i = 0; i < dataLength; ++i) {
        const int value = sextet(segment[i]);
        if (value < 0)
            return std::nullopt;
        bits = (bits << 6) | quint32(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.append(char((bits >> bitCount) & 0xff));
        }
    }
    return bytes;
}

std::optional<QJsonObject> referenceClaims(const QString& segment) {
    const std::optional<QByteArray> bytes = referenceDecode(segment.toUtf8());
    if (!bytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

QString shown(const std::optional<QJsonObject>& claims) {
    return claims ? QString::fromUtf8(QJsonDocument(*claims).toJson(QJsonDocument::Compact))
                  : QStringLiteral("<none>");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString token = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    const std::optional<QJsonObject> claims = decodeTokenPayload(token);
    const std::optional<QJsonObject> expected = referenceClaims(token);
    fuzz::check(claims == expected, "the payload decoder disagrees with the reference decoder",
                fuzz::escaped(token) + u"\ndecoded "_s + shown(claims) + u"\nexpected "_s + shown(expected));

    // The user id: the second of the segments, empty ones kept.
    const QStringList segments = token.split(u'.');
    std::optional<QString> userId;
    if (segments.size() >= 2) {
        const std::optional<QJsonObject> payload = referenceClaims(segments.at(1));
        if (payload && payload->value(u"userId").isString())
            userId = payload->value(u"userId").toString();
    }
    fuzz::check(AuthClient::tokenClaims(token) == userId, "the user id differs from the reference",
                fuzz::escaped(token));

    // The expiry: exactly three non-empty segments and a numeric "exp" in the payload.
    const QStringList parts = token.split(u'.', Qt::SkipEmptyParts);
    std::optional<double> expiry;
    if (parts.size() == 3) {
        const std::optional<QJsonObject> payload = referenceClaims(parts.at(1));
        if (payload && payload->value(u"exp").isDouble())
            expiry = payload->value(u"exp").toDouble();
    }
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
    // Within a second of now the clock may pass "exp" between the two readings.
    if (!expiry || std::abs(*expiry - now) > 1)
        fuzz::check(ChatGptClient::isTokenExpired(token) == (!expiry || now > *expiry),
                    "the expiry differs from the reference", fuzz::escaped(token));
    return 0;
}
