#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace wexo {

// Cuts a byte stream into lines as the bytes arrive. A line ends at LF, CR or CRLF; the
// terminator is not part of it, and a terminator or a UTF-8 character split across two feeds is
// handled like one that arrived whole. Empty lines are not reported (a CRLF split across feeds
// must not yield one, and the relay's framing has no use for them). Lines are raw bytes: a
// character cut by a feed boundary is only decoded once its line is complete.
class LineSplitter {
public:
    // A line longer than this ends the splitting instead of growing the buffer without bound.
    static constexpr qsizetype maxLineLength = 16 * 1024 * 1024;

    // The lines the bytes complete, in order. After an overlong line: the lines before it, and
    // nothing from then on.
    QList<QByteArray> feed(QByteArrayView bytes);
    // At the end of the stream: the last line when it had no terminator.
    std::optional<QByteArray> finish();

    bool overflowed() const { return m_overflowed; }

private:
    void endLine(QByteArrayView tail, QList<QByteArray>& lines);

    QByteArray m_partial;
    bool m_overflowed = false;
};

} // namespace wexo
