/*
 * Tests the two stages that turn a streamed response body into events. LineSplitter cuts incoming
 * bytes, which may arrive in chunks of any size, into lines. StreamEvent::decode turns one line
 * into either a StreamEvent or a QString describing why it failed. The decode tests fix which
 * members are required and which may be absent or null, how types and integer ranges are checked,
 * and that each error names the dotted path of the member at fault. The splitter tests fix the
 * accepted terminators, chunks that split a terminator or a character, what finish() returns for
 * an unterminated tail, and the length limit after which splitting stops.
 */
#include "conversation/LineSplitter.h"
#include "conversation/StreamEvent.h"

#include <QTest>

using namespace wexo;

namespace {

// The decoding error, or empty when the line decoded.
QString errorOf(const std::variant<StreamEvent, QString>& decoded) {
    // Serves both as the QVERIFY2 failure text and as the string the rejection tests search; a
    // successful decode gives an empty string, so contains() with a non-empty mention then fails.
    return std::holds_alternative<QString>(decoded) ? std::get<QString>(decoded) : QString();
}

// One valid delta event line. The framing rejection prefixes it, and the byte-by-byte splitting
// test embeds it twice.
const QByteArray delta = R"({"type":"response.output_text.delta","sequence_number":3,"delta":"Hi"})";

} // namespace

class StreamDecodingTest : public QObject {
    Q_OBJECT

private slots:
    // Covers every member in one line. sequence_number at the largest qint64 must come back exact,
    // content_index -2 shows that negative indexes are accepted, and the member named unknown must
    // be ignored rather than rejected.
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
        // output and content are optional lists that the test dereferences directly, so the
        // decoder must have filled both here.
        QCOMPARE(e.response->output->at(0).content.at(0).text, QStringLiteral("Hi"));
        QCOMPARE(e.item->status, QStringLiteral("completed"));
        // An output_text part with no text member still decodes, with text left unset rather than
        // causing an error.
        QVERIFY(!e.item->content->at(0).text);
        QCOMPARE(e.part->text, QStringLiteral("x"));
        QCOMPARE(e.delta, QStringLiteral("d"));
        QCOMPARE(e.text, QStringLiteral("t"));
        QCOMPARE(e.itemID, QStringLiteral("it"));
        QCOMPARE(e.outputIndex, 0);
        QCOMPARE(e.contentIndex, -2);
    }

    // For optional members, JSON null is treated like a missing member: each optional stays empty
    // and decoding still succeeds.
    void optionalMembersMayBeAbsentOrNull() {
        const auto decoded = StreamEvent::decode(
            R"({"type":"x","sequence_number":1,"response":null,"delta":null,"output_index":null})");
        QVERIFY(std::holds_alternative<StreamEvent>(decoded));
        const StreamEvent& e = std::get<StreamEvent>(decoded);
        QVERIFY(!e.response && !e.delta && !e.outputIndex && !e.item && !e.part);
    }

    // Output elements that are not messages (a reasoning model's reasoning, a tool call) need no
    // content; the response id, which the client uses, is still required.
    void outputElementsOtherThanMessages_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("types"); // of the elements; "-" for none
        QTest::addColumn<QString>("mentions");  // empty: decodes

        // Besides accepting the element, this row checks that the decoder keeps the order of the
        // output elements.
        QTest::newRow("reasoning before the message")
            << QByteArray(
                   R"([{"id":"rs_1","type":"reasoning","summary":[]},)"
                   R"({"id":"msg_1","type":"message","content":[{"type":"output_text","text":"Hi"}]}])")
            << QStringList{QStringLiteral("reasoning"), QStringLiteral("message")} << QString();
        QTest::newRow("tool call with null content")
            << QByteArray(R"([{"id":"fc_1","type":"function_call","content":null}])")
            << QStringList{QStringLiteral("function_call")} << QString();
        QTest::newRow("reasoning with reasoning text")
            << QByteArray(
                   R"([{"id":"rs_1","type":"reasoning","content":[{"type":"reasoning_text","text":"t"}]}])")
            << QStringList{QStringLiteral("reasoning")} << QString();
        // A message element still needs its content, and an element without an id fails even when
        // it is not a message. Errors give the element's index in the path, as in
        // response.output[0].content.
        QTest::newRow("message without content")
            << QByteArray(R"([{"id":"msg_1","type":"message"}])") << QStringList()
            << QStringLiteral("response.output[0].content");
        QTest::newRow("reasoning without id") << QByteArray(R"([{"type":"reasoning"}])") << QStringList()
                                              << QStringLiteral("response.output[0].id");
        QTest::newRow("type of wrong type") << QByteArray(R"([{"id":"x","type":7}])") << QStringList()
                                            << QStringLiteral("response.output[0].type");
        // A content list that is present is checked even on a non-message element, so each entry
        // still needs a type.
        QTest::newRow("content of a reasoning item malformed")
            << QByteArray(R"([{"id":"rs_1","type":"reasoning","content":[{"text":"t"}]}])") << QStringList()
            << QStringLiteral("response.output[0].content[0].type");
    }

    void outputElementsOtherThanMessages() {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, types);
        QFETCH(QString, mentions);
        // Each row's output array is spliced into a fixed response.completed envelope, so the rows
        // vary only the elements.
        const auto decoded = StreamEvent::decode(
            R"({"type":"response.completed","sequence_number":9,"response":{"id":"resp_7","output":)" +
            output + "}}");
        // Rows with a mention check only the error text and stop there. The other rows must decode
        // and list each element's type, with "-" for an element that has none.
        if (!mentions.isEmpty()) {
            QVERIFY2(errorOf(decoded).contains(mentions), qPrintable(errorOf(decoded)));
            return;
        }
        QVERIFY2(std::holds_alternative<StreamEvent>(decoded), qPrintable(errorOf(decoded)));
        const StreamEvent& e = std::get<StreamEvent>(decoded);
        QCOMPARE(e.response->id, QStringLiteral("resp_7"));
        QStringList got;
        for (const OutputMessage& element : *e.response->output)
            got.append(element.type.value_or(QStringLiteral("-")));
        QCOMPARE(got, types);
    }

    // Each byte of a malformed UTF-8 sequence becomes U+FFFD; the rest of the line is read as usual.
    void malformedUtf8KeepsTheLine_data() {
        QTest::addColumn<QByteArray>("text"); // the bytes inside the delta's quotes
        QTest::addColumn<QString>("delta");
        // The literal is split because a hex escape takes every following hex digit: written as
        // one literal, \x80 followed by e would be read as a single escape.
        QTest::newRow("stray continuation byte") << QByteArray("Caf\x80"
                                                               "e")
                                                 << QStringLiteral("Caf\ufffde");
        QTest::newRow("truncated sequence before ASCII") << QByteArray("a\xe2\x82"
                                                                       "b")
                                                         << QStringLiteral("a\ufffd\ufffdb");
        QTest::newRow("invalid lead byte") << QByteArray("\xffok") << QStringLiteral("\ufffdok");
        // An overlong form is not read as the shorter character it imitates; each of its two bytes
        // becomes a replacement.
        QTest::newRow("overlong encoding of a slash")
            << QByteArray("x\xc0\xafy") << QStringLiteral("x\ufffd\ufffdy");
        // Well-formed sequences, including a four-byte one, must come back unchanged, so the
        // replacement rule never touches valid input.
        QTest::newRow("valid text stays")
            << QByteArray("\xc3\xa9\xf0\x9f\x98\x80") << QStringLiteral("\u00e9\U0001F600");
    }

    void malformedUtf8KeepsTheLine() {
        QFETCH(QByteArray, text);
        QFETCH(QString, delta);
        const auto decoded = StreamEvent::decode(
            "{\"type\":\"response.output_text.delta\",\"sequence_number\":2,\"delta\":\"" + text + "\"}");
        QVERIFY2(std::holds_alternative<StreamEvent>(decoded), qPrintable(errorOf(decoded)));
        QCOMPARE(std::get<StreamEvent>(decoded).delta, delta);
    }

    void rejects_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("mentions"); // part of the description

        // decode expects bare JSON on each line. A line that still carries an SSE data: prefix
        // fails as invalid JSON.
        QTest::newRow("not JSON") << QByteArray("hello") << QStringLiteral("not valid JSON");
        QTest::newRow("server-sent-event framing") << ("data: " + delta) << QStringLiteral("not valid JSON");
        QTest::newRow("array") << QByteArray("[1]") << QStringLiteral("object");
        // A missing type and a null type both fail, unlike the optional members, where null is the
        // same as absent.
        QTest::newRow("no type") << QByteArray(R"({"sequence_number":1})") << QStringLiteral("\"type\"");
        QTest::newRow("null type") << QByteArray(R"({"type":null,"sequence_number":1})")
                                   << QStringLiteral("\"type\"");
        // sequence_number is required even on delta events.
        QTest::newRow("delta without sequence number")
            << QByteArray(R"({"type":"response.output_text.delta","delta":"Hi"})")
            << QStringLiteral("sequence_number");
        QTest::newRow("sequence number as text")
            << QByteArray(R"({"type":"x","sequence_number":"1"})") << QStringLiteral("sequence_number");
        QTest::newRow("fractional sequence number")
            << QByteArray(R"({"type":"x","sequence_number":1.5})") << QStringLiteral("sequence_number");
        // Must be an integer that fits in qint64. Both 1.5 and 9223372036854775808, one past the
        // maximum accepted in decodesAWholeEvent, are rejected.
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
        // Nested objects are checked as well, and the error gives the dotted path down to the
        // member at fault, as in response.id or response.output[0].content[0].text.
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
        // Here decoding must fail. The mention is matched as a substring, so the wording around it
        // may change.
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
        // A trailing segment with no terminator is never returned by feed; finish() hands it back.
        // Here c ends with CRLF and d is the rest.
        QTest::newRow("mixed") << L{"a\nb\rc\r\nd"} << L{"a", "b", "c"} << QByteArray("d");
        // A CR at the end of one feed and an LF at the start of the next still give just the two
        // lines.
        QTest::newRow("CRLF split between feeds") << L{"a\r", "\nb\r", "\n"} << L{"a", "b"} << QByteArray();
        QTest::newRow("line split inside") << L{"ab", "c", "d\ne"} << L{"abcd"} << QByteArray("e");
        // A line ends only at a terminator byte, so a multi-byte character cut across feeds is
        // rejoined intact.
        QTest::newRow("UTF-8 character split")
            << L{QByteArray("caf\xc3"), QByteArray("\xa9\n\xe2\x82"), QByteArray("\xac\n")}
            << L{QByteArray("caf\xc3\xa9"), QByteArray("\xe2\x82\xac")} << QByteArray();
        // A run of terminators of any kind produces no empty lines.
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
        // finish() gives either nothing or the unterminated tail. value_or maps nothing to an
        // empty array, so rows without a rest compare equal.
        QCOMPARE(splitter.finish().value_or(QByteArray()), rest);
        QVERIFY(!splitter.overflowed());
    }

    void linesAreCompleteAsSoonAsTheirTerminatorArrives() {
        LineSplitter splitter;
        // A line ending in CR is returned at once, without waiting to see whether an LF follows.
        // The LF that arrives next does not produce a line.
        QCOMPARE(splitter.feed("one\r"), QList<QByteArray>{"one"});
        QCOMPARE(splitter.feed("\ntwo"), QList<QByteArray>());
        QCOMPARE(splitter.feed("\n"), QList<QByteArray>{"two"});
    }

    void everyByteFedAloneGivesTheSameLines() {
        // Mixes CRLF and a bare CR with a multi-byte line, so feeding one byte at a time hits
        // every possible split point.
        const QByteArray body = delta + "\r\n" + "\xc3\xa9\xe2\x82\xac" + "\r" + delta + "\n";
        LineSplitter splitter;
        QList<QByteArray> got;
        for (char c : body)
            got += splitter.feed(QByteArrayView(&c, 1));
        QCOMPARE(got, (QList<QByteArray>{delta, "\xc3\xa9\xe2\x82\xac", delta}));
        // The rejoined first line must still decode, showing that splitting keeps the bytes
        // exactly.
        QVERIFY(std::holds_alternative<StreamEvent>(StreamEvent::decode(got.at(0))));
    }

    void anOverlongLineStopsTheSplitting_data() {
        QTest::addColumn<bool>("terminated");
        QTest::newRow("still growing") << false;
        QTest::newRow("complete in one feed") << true;
    }

    // Sixteen 1 MiB chunks buffer 16,777,216 bytes with no terminator. That many bytes are still
    // allowed; the next byte crosses the limit.
    void anOverlongLineStopsTheSplitting() {
        QFETCH(bool, terminated);
        LineSplitter splitter;
        QCOMPARE(splitter.feed("before\n"), QList<QByteArray>{"before"});
        const QByteArray chunk(1024 * 1024, 'x');
        for (int i = 0; i < 16; ++i)
            QVERIFY(splitter.feed(chunk).isEmpty());
        QVERIFY(!splitter.overflowed()); // exactly at the limit is still a line
        // Whether the extra byte is followed by a terminator or not, the line over the limit is
        // not returned. The after line in the same feed is not returned either.
        const QList<QByteArray> last = splitter.feed(terminated ? QByteArray("x\nafter\n") : QByteArray("x"));
        QVERIFY(last.isEmpty());
        QVERIFY(splitter.overflowed());
        // Once overflowed, the splitter stays stopped: later feeds return nothing and finish()
        // returns no tail.
        QVERIFY(splitter.feed("more\n").isEmpty());
        QVERIFY(!splitter.finish());
    }

    void aLineOfExactlyTheLimitIsKept() {
        LineSplitter splitter;
        // A line of exactly maxLineLength bytes plus its LF is returned whole, one byte short of
        // the overflow case above.
        const QByteArray line(LineSplitter::maxLineLength, 'y');
        const QList<QByteArray> lines = splitter.feed(line + '\n');
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.at(0).size(), LineSplitter::maxLineLength);
    }
};

// Creates a QCoreApplication rather than a GUI application to run these tests.
QTEST_GUILESS_MAIN(StreamDecodingTest)
#include "StreamDecodingTest.moc"
