/*
 * Scans each feed for CR and LF and ends a line at every terminator. Bytes after the last
 * terminator wait in m_partial for the next feed. Overflow is sticky: once set, feed returns
 * nothing more and finish returns nullopt.
 */
#include "LineSplitter.h"

#include <utility>

namespace wexo {

QList<QByteArray> LineSplitter::feed(QByteArrayView bytes) {
    QList<QByteArray> lines;
    qsizetype start = 0;
    // Stops scanning as soon as endLine reports an overflow, so the rest of this feed is dropped.
    for (qsizetype i = 0; i < bytes.size() && !m_overflowed; ++i) {
        if (bytes[i] != '\n' && bytes[i] != '\r')
            continue;
        endLine(bytes.sliced(start, i - start), lines);
        start = i + 1;
    }
    if (m_overflowed)
        return lines;
    m_partial.append(bytes.sliced(start));
    // Checked after appending, so a partial of exactly maxLineLength bytes is still kept.
    if (m_partial.size() > maxLineLength) {
        m_overflowed = true;
        m_partial = QByteArray();
    }
    return lines;
}

std::optional<QByteArray> LineSplitter::finish() {
    if (m_overflowed || m_partial.isEmpty())
        return std::nullopt;
    return std::exchange(m_partial, QByteArray());
}

void LineSplitter::endLine(QByteArrayView tail, QList<QByteArray>& lines) {
    // The terminator is not counted: 10 buffered bytes plus a 5-byte tail make a 15-byte line.
    if (m_partial.size() + tail.size() > maxLineLength) {
        m_overflowed = true;
        m_partial = QByteArray();
        return;
    }
    // CRLF gives an empty line between CR and LF; dropping empty lines makes it one terminator.
    if (m_partial.isEmpty() && tail.isEmpty())
        return;
    m_partial.append(tail);
    lines.append(std::exchange(m_partial, QByteArray()));
}

} // namespace wexo
