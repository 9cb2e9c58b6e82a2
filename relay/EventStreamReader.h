#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace wexo::relay {

// Reads a server-sent event stream as it arrives, in pieces cut anywhere: a leading byte order
// mark is skipped; lines end with CRLF, LF or CR; "data:" lines (empty ones too) make an event's
// data, "event:" its name, ":" lines are comments, and a blank line ends the event. An event is
// handed on only when it had a data line. Every byte is looked at once, so the cost is linear in
// the stream; a line or an event's data longer than kMaxBytes ends the reading as overflowed,
// since no upstream event is that large and memory must not grow without bound.
class EventStreamReader {
public:
    static constexpr qsizetype kMaxBytes = 4 * 1024 * 1024;

    struct Event {
        QByteArray name;
        QByteArray data;
        bool operator==(const Event&) const = default;
    };

    // Reads more of the stream and returns the events it completed.
    QList<Event> feed(QByteArrayView bytes);
    // The stream ended. Servers may leave out the last line's end or the blank line after the last
    // event: what was read still counts.
    QList<Event> finish();

    bool overflowed() const { return m_overflowed; }

private:
    void takeLine(QByteArrayView line, QList<Event>* events);
    void dispatch(QList<Event>* events);

    QByteArray m_line;       // the unfinished line
    QByteArray m_name;       // of the event being read
    QByteArray m_data;       // of the event being read
    bool m_hasData = false;  // it had a data line (which may be empty)
    qsizetype m_bomRead = 0; // bytes of a leading byte order mark seen so far; 3 or more: past it
    bool m_afterCr = false;  // the last line ended with CR: a LF right after it ends nothing
    bool m_overflowed = false;
};

} // namespace wexo::relay
