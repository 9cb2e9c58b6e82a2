// The upstream's event stream as the relay reads it: whole, and cut at every point.

#include "EventStreamReader.h"

#include <QTest>

using wexo::relay::EventStreamReader;
using Event = EventStreamReader::Event;

// Registers QList<Event> as a metatype so it can be a QTest data column read by QFETCH.
Q_DECLARE_METATYPE(QList<EventStreamReader::Event>)

namespace {

// The events of the stream read in these pieces, then ended.
QList<Event> read(const QList<QByteArrayView>& pieces) {
    // A fresh reader per call, so no state from one way of cutting a stream carries into the next.
    EventStreamReader reader;
    QList<Event> events;
    for (const QByteArrayView piece : pieces)
        events += reader.feed(piece);
    // finish() gives what is still pending at end of input; the row "last line and blank line left
    // out" relies on it for event "2".
    return events + reader.finish();
}

QList<Event> readWhole(const QByteArray& stream) {
    return read({stream});
}

QList<Event> readCut(const QByteArray& stream, qsizetype cut) {
    // Cut 0 gives an empty first piece and cut equal to the size an empty second one, so feeding
    // empty views is exercised too.
    return read({QByteArrayView(stream).first(cut), QByteArrayView(stream).sliced(cut)});
}

} // namespace

class EventStreamTest : public QObject {
    Q_OBJECT

private slots:
    void events_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QList<Event>>("events");
        // Each Event is built as {event field, data}; an empty first member is an event that had
        // no event line.
        const QList<Event> twoEvents{{{}, "1"}, {"done", "2"}};
        QTest::newRow("LF") << QByteArray("data: 1\n\nevent: done\ndata: 2\n\n") << twoEvents;
        QTest::newRow("CRLF") << QByteArray("data: 1\r\n\r\nevent: done\r\ndata: 2\r\n\r\n") << twoEvents;
        QTest::newRow("CR") << QByteArray("data: 1\r\revent: done\rdata: 2\r\r") << twoEvents;
        // "\r\n" then "\r" are two line ends, hence a blank line; when a cut falls between a CR
        // and its LF the reader must still count them as one line end.
        QTest::newRow("mixed") << QByteArray("data: 1\r\n\revent: done\ndata: 2\r\r\n") << twoEvents;
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF"
                                                       "data: 1\n\nevent: done\ndata: 2\n\n")
                                         << twoEvents;
        // Only one leading byte order mark is dropped; the second becomes part of the first field
        // name, so that line is no data field and no event results.
        QTest::newRow("only one byte order mark") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF"
                                                                "data: 1\n\n")
                                                  << QList<Event>{};
        // Two bytes of a byte order mark are not dropped; they join the field name, losing the
        // first event and keeping the second.
        QTest::newRow("most of a byte order mark is a field name") << QByteArray("\xEF\xBB"
                                                                                 "data: 1\n\ndata: 2\n\n")
                                                                   << QList<Event>{{{}, "2"}};
        // "data:" adds an empty line, and lines are joined with "\n", giving "\n{}"; a bare "data"
        // with no colon is a data field with an empty value, giving an event with "".
        QTest::newRow("empty data lines count")
            << QByteArray("data:\ndata: {}\n\ndata\n\n") << QList<Event>{{{}, "\n{}"}, {{}, ""}};
        // A line starting with a colon is a comment, and id and retry give no event data; "data:x"
        // needs no space after the colon.
        QTest::newRow("comments and other fields")
            << QByteArray(": keep-alive\nid: 7\nretry: 10\ndata:x\n\n") << QList<Event>{{{}, "x"}};
        // An event line without data dispatches nothing, and the extra blank lines add nothing.
        QTest::newRow("no data, no event") << QByteArray("event: ping\n\n\n\n") << QList<Event>{};
        // Only the first space after the colon is removed.
        QTest::newRow("one space taken off") << QByteArray("data:  two\n\n") << QList<Event>{{{}, " two"}};
        QTest::newRow("last line and blank line left out")
            << QByteArray("data: 1\n\ndata: 2") << QList<Event>{{{}, "1"}, {{}, "2"}};
    }

    void events() {
        QFETCH(QByteArray, stream);
        QFETCH(QList<Event>, events);
        QCOMPARE(readWhole(stream), events);
        // Every cut from 0 to the size inclusive; the failure message is the cut that broke.
        for (qsizetype cut = 0; cut <= stream.size(); ++cut)
            QVERIFY2(readCut(stream, cut) == events, qPrintable(QString::number(cut)));
        QList<QByteArrayView> bytes;
        // One byte per piece, so every boundary the reader has state across falls between two
        // feeds.
        for (qsizetype i = 0; i < stream.size(); ++i)
            bytes.append(QByteArrayView(stream).sliced(i, 1));
        QCOMPARE(read(bytes), events);
    }

    // A line or an event past the limit ends the reading, however it arrives.
    void oversizedStreamsOverflow_data() {
        QTest::addColumn<QByteArray>("stream");
        // One byte past kMaxBytes, so "data: " plus it is over the limit within a single line.
        const QByteArray huge(EventStreamReader::kMaxBytes + 1, 'x');
        QTest::newRow("a long line") << "data: " + huge;
        QTest::newRow("a long ended line") << "data: " + huge + '\n';
        // Each line is 1031 bytes ("data: ", 1024 y's, a newline) and there are 4097 with no blank
        // line, 4,224,007 bytes in one event, so this row goes over by the event's total rather
        // than by any single line.
        QTest::newRow("an event of many lines")
            << QByteArray("data: ").append(QByteArray(1024, 'y')).append('\n').repeated(4097);
    }

    void oversizedStreamsOverflow() {
        QFETCH(QByteArray, stream);
        // Two feedings: the whole stream at once, then 16 KiB pieces with std::min shortening the
        // last one.
        for (const qsizetype piece : {stream.size(), qsizetype(16 * 1024)}) {
            EventStreamReader reader;
            QList<Event> events;
            for (qsizetype at = 0; at < stream.size(); at += piece)
                events += reader.feed(QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at)));
            events += reader.finish();
            // The reader must report the overflow and give no event at all, not even through
            // finish().
            QVERIFY(reader.overflowed());
            QVERIFY(events.isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(EventStreamTest)
#include "EventStreamTest.moc"
