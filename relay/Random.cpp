/*
 * Fills a buffer of the requested size from Qt's system random generator, one byte at a time, and
 * gives it as unpadded base64url text.
 */
#include "Random.h"

#include <QRandomGenerator>

namespace wexo::relay {

QByteArray randomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return bytes;
}

QString randomToken(int count) {
    return QString::fromLatin1(
        randomBytes(count).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace wexo::relay
