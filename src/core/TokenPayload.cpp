/*
 * Turns a token's URL-safe Base64 payload segment into its JSON claims object, without checking
 * any signature.
 */
#include "TokenPayload.h"

#include <QByteArray>
#include <QJsonDocument>

namespace wexo {

std::optional<QJsonObject> decodeTokenPayload(const QString& payloadSegment) {
    QByteArray base64 = payloadSegment.toUtf8();
    base64.replace('-', '+').replace('_', '/');
    // A length of 4n+2 gains "==" and 4n+3 gains "="; 4n+1 gains three and the strict decode then
    // rejects it.
    while (base64.size() % 4 != 0)
        base64.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace wexo
