#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace wexo {

// Decodes a JSON Web Token's payload segment (URL-safe Base64, padding optional) into its
// claims object; none when it is not strict Base64 of a JSON object. The token is not verified.
std::optional<QJsonObject> decodeTokenPayload(const QString& payloadSegment);

} // namespace wexo
