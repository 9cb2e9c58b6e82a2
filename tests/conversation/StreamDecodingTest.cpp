#include "conversation/LineSplitter.h"
#include "conversation/StreamEvent.h"

#include <QTest>

using namespace wexo;

namespace {

// The decoding error, or empty when the line decoded.
QString errorOf(const std::variant<StreamEvent, QString>& decoded) {
    return std::holds_alternative<QString>(decoded) ? std::get<QString>(decoded) : QString();
}

const QByteArray delta = R"({"type":"response.output_text.delta","sequence_number":3,"delta":"Hi"})";

} // namespace

class StreamDecodingTest : public QObject {
    Q_OBJECT

private slots:
    void decodesAWholeEvent() {
        const QByteArray line = R"({"type":"response.completed","sequence_number":9223372036854775807,
            "response":{"id":"resp_1","output":[{"id":"msg_1","content":[{"type":"output_text","text":"Hi"}]}]},
            "item":{"id":"it","type":"message","status":"completed","content":[{"type":"output_text"}]},
            "part":{"type":"output_text","text":"x"},"delta":"d","text":"t","item_id":"it",
            "output_index":0,"content_index":-2,"unknown":{"anything":[1,2]}})";
        const auto decoded = StreamEvent::decode(line);
        QVERIFY2(std::holds_alternative<StreamEvent>(decoded), qPrintable(errorOf(decoded)));
        const StreamEvent& e = std::get<StreamEvent>(decoded);
        QCOMPARE(e.type, QStringLiteral("response.completed"));
        QCOMPARE(e.sequenceNumber, std::numeric_limits<qint64>::max());
        QVERIFY(e.response);
        QCOMPARE(e.response->id, QStringLiteral("resp_1"));
        QCOMPARE(e.response->output->at(0).content.at(0).text, QStringLiteral("Hi"));
        QCOMPARE(e.item->status, QStringLiteral("completed"));
        QVERIFY(!e.item->content->at(0).text);
        QCOMPARE(e.part->text, QStringLiteral("x"));
        QCOMPARE(e.delta, QStringLiteral("d"));
        QCOMPARE(e.text, QStringLiteral("t"));
        QCOMPARE(e.itemID, QStringLiteral("it"));
        QCOMPARE(e.outputIndex, 0);
        QCOMPARE(e.contentIndex, -2);
    }

    void optionalMembersMayBeAbsentOrNull() {
        const auto decoded = StreamEvent::decode(
            R"({"type":"x","sequence_number":1,"response":null,"delta":null,"output_index":null})");
        QVERIFY(std::holds_alternative<StreamEvent>(decoded));
        const StreamEvent& e = std::get<StreamEvent>(decoded);
        QVERIFY(!e.response && !e.delta && !e.outputIndex && !e.item && !e.part);
    }

    void rejects_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("mentions"); // part of the description

        QTest::newRow("not JSON") << QByteArray("hello") << QStringLiteral("not valid JSON");
        QTest::newRow("server-sent-event framing") << ("data: " + delta) << QStringLiteral("not valid JSON");
        QTest::newRow("array") << QByteArray("[1]") << QStringLiteral("object");
        QTest::newRow("no type") << QByteArray(R"({"sequence_number":1})") << QStringLiteral("\"type\"");
        QTest::newRow("null type") << QByteArray(R"({"type":null,"sequence_number":1})")
                                   << QStringLiteral("\"type\"");
        QTest::newRow("delta without sequence number")
            << QByteArray(R"({"type":"response.output_text.delta","delta":"Hi"})")
            << QStringLiteral("sequence_number");
        QTest::newRow("sequence number as text")
            << QByteArray(R"({"type":"x","sequence_number":"1"})") << QStringLiteral("sequence_number");
        QTest::newRow("fractional sequence number")
            << QByteArray(R"({"type":"x","sequence_number":1.5})") << QStringLiteral("sequence_number");
        QTest::newRow("sequence number beyond 64 bits")
            << QByteArray(R"({"type":"x","sequence_number":9223372036854775808})")
            << QStringLiteral("sequence_number");
        QTest::newRow("delta as number")
            << QByteArray(R"({"type":"x","sequence_number":1,"delta":5})") << QStringLiteral("delta");
        QTest::newRow("output index as text")
            << QByteArray(R"({"type":"x","sequence_number":1,"output_index":"0"})")
            << QStringLiteral("output_index");
        QTest::newRow("response as text")
            << QByteArray(R"({"type":"x","sequence_number":1,"response":"r"})") << QStringLiteral("response");
        QTest::newRow("response without id")
            << QByteArray(R"({"type":"response.completed","sequence_number":1,"response":{}})")
            << QStringLiteral("response.id");
        QTest::newRow("output message without content")
            << QByteArray(R"({"type":"response.completed","sequence_number":1,)"
                          R"("response":{"id":"r","output":[{"id":"m"}]}})")
            << QStringLiteral("response.output[0].content");
        QTest::newRow("output element not an object")
            << QByteArray(R"({"type":"x","sequence_number":1,"response":{"id":"r","output":[3]}})")
            << QStringLiteral("response.output[0]");
        QTest::newRow("output text of wrong type")
            << QByteArray(R"({"type":"x","sequence_number":1,"response":{"id":"r","output":)"
                          R"([{"id":"m","content":[{"type":"output_text","text":7}]}]}})")
            << QStringLiteral("response.output[0].content[0].text");
        QTest::newRow("item without type")
            << QByteArray(R"({"type":"x","sequence_number":1,"item":{"id":"i"}})")
            << QStringLiteral("item.type");
        QTest::newRow("item status of wrong type")
            << QByteArray(R"({"type":"x","sequence_number":1,"item":{"id":"i","type":"m","status":1}})")
            << QStringLiteral("item.status");
        QTest::newRow("part text of wrong type")
            << QByteArray(R"({"type":"x","sequence_number":1,"part":{"type":"t","text":[]}})")
            << QStringLiteral("part.text");
    }

    void rejects() {
        QFETCH(QByteArray, line);
        QFETCH(QString, mentions);
        const auto decoded = StreamEvent::decode(line);
        QVERIFY(std::holds_alternative<QString>(decoded));
        QVERIFY2(errorOf(decoded).contains(mentions), qPrintable(errorOf(decoded)));
    }

    void splitsLines_data() {
        QTest::addColumn<QList<QByteArray>>("feeds");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QByteArray>("rest"); // what finish() returns at the end of the stream

        using L = QList<QByteArray>;
        QTest::newRow("LF") << L{"a\nb\n"} << L{"a", "b"} << QByteArray();
        QTest::newRow("CR") << L{"a\rb\r"} << L{"a", "b"} << QByteArray();
        QTest::newRow("CRLF") << L{"a\r\nb\r\n"} << L{"a", "b"} << QByteArray();
        QTest::newRow("mixed") << L{"a\nb\rc\r\nd"} << L{"a", "b", "c"} << QByteArray("d");
        QTest::newRow("CRLF split between feeds") << L{"a\r", "\nb\r", "\n"} << L{"a", "b"} << QByteArray();
        QTest::newRow("line split inside") << L{"ab", "c", "d\ne"} << L{"abcd"} << QByteArray("e");
        QTest::newRow("UTF-8 character split")
            << L{QByteArray("caf\xc3"), QByteArray("\xa9\n\xe2\x82"), QByteArray("\xac\n")}
            << L{QByteArray("caf\xc3\xa9"), QByteArray("\xe2\x82\xac")} << QByteArray();
        QTest::newRow("empty lines dropped") << L{"\n\n\r\r\na\n\n"} << L{"a"} << QByteArray();
        QTest::newRow("empty feeds") << L{"", "a", "", "\n", ""} << L{"a"} << QByteArray();
        QTest::newRow("no terminator at the end") << L{"a\nlast"} << L{"a"} << QByteArray("last");
    }

    void splitsLines() {
        QFETCH(QList<QByteArray>, feeds);
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QByteArray, rest);
        LineSplitter splitter;
        QList<QByteArray> got;
        for (const QByteArray& f : feeds)
            got += splitter.feed(f);
        QCOMPARE(got, lines);
        QCOMPARE(splitter.finish().value_or(QByteArray()), rest);
        QVERIFY(!splitter.overflowed());
    }

    void linesAreCompleteAsSoonAsTheirTerminatorArrives() {
        LineSplitter splitter;
        QCOMPARE(splitter.feed("one\r"), QList<QByteArray>{"one"});
        QCOMPARE(splitter.feed("\ntwo"), QList<QByteArray>());
        QCOMPARE(splitter.feed("\n"), QList<QByteArray>{"two"});
    }

    void everyByteFedAloneGivesTheSameLines() {
        const QByteArray body = delta + "\r\n" + "\xc3\xa9\xe2\x82\xac" + "\r" + delta + "\n";
        LineSplitter splitter;
        QList<QByteArray> got;
        for (char c : body)
            got += splitter.feed(QByteArrayView(&c, 1));
        QCOMPARE(got, (QList<QByteArray>{delta, "\xc3\xa9\xe2\x82\xac", delta}));
        QVERIFY(std::holds_alternative<StreamEvent>(StreamEvent::decode(got.at(0))));
    }

    void anOverlongLineStopsTheSplitting_data() {
        QTest::addColumn<bool>("terminated");
        QTest::newRow("still growing") << false;
        QTest::newRow("complete in one feed") << true;
    }

    void anOverlongLineStopsTheSplitting() {
        QFETCH(bool, terminated);
        LineSplitter splitter;
        QCOMPARE(splitter.feed("before\n"), QList<QByteArray>{"before"});
        const QByteArray chunk(1024 * 1024, 'x');
        for (int i = 0; i < 16; ++i)
            QVERIFY(splitter.feed(chunk).isEmpty());
        QVERIFY(!splitter.overflowed()); // exactly at the limit is still a line
        const QList<QByteArray> last = splitter.feed(terminated ? QByteArray("x\nafter\n") : QByteArray("x"));
        QVERIFY(last.isEmpty());
        QVERIFY(splitter.overflowed());
        QVERIFY(splitter.feed("more\n").isEmpty());
        QVERIFY(!splitter.finish());
    }

    void aLineOfExactlyTheLimitIsKept() {
        LineSplitter splitter;
        const QByteArray line(LineSplitter::maxLineLength, 'y');
        const QList<QByteArray> lines = splitter.feed(line + '\n');
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.at(0).size(), LineSplitter::maxLineLength);
    }
};

QTEST_GUILESS_MAIN(StreamDecodingTest)
#include "StreamDecodingTest.moc"
