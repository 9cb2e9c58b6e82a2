/*
 * Splits incoming bytes into lines across calls, keeping an unfinished line in m_line, and hands
 * each complete line to takeLine, which updates the event's name and data. A blank line calls
 * dispatch, which emits the event only if it had data. feed first settles a possible byte order
 * mark byte by byte, then scans for CR or LF; finish flushes the last partial line and event. Once
 * m_overflowed is set, feed and finish return nothing.
 */
#include "EventStreamReader.h"

namespace wexo::relay {

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr qsizetype kBomSize = 3;
// m_bomRead takes this value once the mark is settled, matched or not.
constexpr qsizetype kPastBom = kBomSize + 1;

} // namespace

QList<EventStreamReader::Event> EventStreamReader::feed(QByteArrayView bytes) {
    QList<Event> events;
    if (m_overflowed)
        return events;
    qsizetype at = 0;
    // The byte order mark may itself arrive in pieces.
    while (m_bomRead < kPastBom && at < bytes.size()) {
        // Each matching byte advances the match, even when the mark is split across feeds.
        if (m_bomRead < kBomSize && bytes[at] == kBom[m_bomRead]) {
            ++m_bomRead;
            ++at;
            continue;
        }
        // For example EF BB followed by 'x' leaves m_bomRead at 2, and those two bytes are put
        // back before 'x' is read as part of the line.
        if (m_bomRead > 0 && m_bomRead < kBomSize)
            m_line.append(kBom, m_bomRead); // a stream that only began like one
        m_bomRead = kPastBom;
    }
    while (at < bytes.size() && !m_overflowed) {
        // A LF right after a CR that ended the previous line, even in an earlier piece, completes
        // a CRLF and ends nothing.
        if (m_afterCr && bytes[at] == '\n') {
            m_afterCr = false;
            ++at;
            continue;
        }
        m_afterCr = false;
        qsizetype end = at;
        while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r')
            ++end;
        // No line end in this piece: the rest waits in m_line, and its size is checked here
        // because the line is not yet complete.
        if (end == bytes.size()) {
            m_line.append(bytes.sliced(at));
            m_overflowed = m_line.size() > kMaxBytes;
            break;
        }
        // With nothing pending, the line is passed as a view into bytes without a copy.
        if (m_line.isEmpty()) {
            takeLine(bytes.sliced(at, end - at), &events);
        } else {
            m_line.append(bytes.sliced(at, end - at));
            takeLine(m_line, &events);
            m_line.clear();
        }
        // Kept across feeds so a CRLF split between two pieces still counts as one line end.
        m_afterCr = bytes[end] == '\r';
        at = end + 1;
    }
    return events;
}

QList<EventStreamReader::Event> EventStreamReader::finish() {
    QList<Event> events;
    if (m_overflowed)
        return events;
    // A stream that ends inside what looked like a mark keeps those bytes as data.
    if (m_bomRead > 0 && m_bomRead < kBomSize)
        m_line.append(kBom, m_bomRead);
    m_bomRead = kPastBom;
    if (!m_line.isEmpty())
        takeLine(std::exchange(m_line, QByteArray()), &events);
    // Emits an event whose closing blank line never came.
    dispatch(&events);
    return events;
}

void EventStreamReader::takeLine(QByteArrayView line, QList<Event>* events) {
    // Also stops on a line over the limit that arrived whole within one piece.
    if (m_overflowed || (m_overflowed = line.size() > kMaxBytes))
        return;
    if (line.isEmpty())
        return dispatch(events);
    const qsizetype colon = line.indexOf(':');
    if (colon == 0)
        return; // a comment, such as a keep-alive
    const QByteArrayView field = colon < 0 ? line : line.first(colon);
    // Only one space after the colon is dropped; a line without a colon is a field with an empty
    // value.
    QByteArrayView value = colon < 0 ? QByteArrayView() : line.sliced(colon + 1);
    if (value.startsWith(' '))
        value = value.sliced(1);
    if (field == "data") {
        // Data lines join with LF: "data: a" then "data: b" give "a\nb".
        if (m_hasData)
            m_data.append('\n');
        m_data.append(value);
        m_hasData = true;
        m_overflowed = m_data.size() > kMaxBytes;
    } else if (field == "event") {
        // Any other field is ignored.
        m_name = value.toByteArray();
    }
}

void EventStreamReader::dispatch(QList<Event>* events) {
    if (m_hasData)
        events->append({std::exchange(m_name, QByteArray()), std::exchange(m_data, QByteArray())});
    // The name is cleared even for an event without data, so it never carries over to the next
    // event.
    m_name.clear();
    m_data.clear();
    m_hasData = false;
}

} // namespace wexo::relay
