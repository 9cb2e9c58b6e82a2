#pragma once

#include <QByteArray>
#include <QString>

namespace wexo::relay {

// Bytes from the system's cryptographic random source.
QByteArray randomBytes(int count);
// count random bytes as unpadded base64url text: codes, refresh tokens, ids.
QString randomToken(int count);

} // namespace wexo::relay
