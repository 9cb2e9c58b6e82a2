// The relay's reader of an upstream model's event stream. The input's first byte chooses the
// upstream's kind (even: chat completions, odd: Responses API); the rest is the stream, whose NUL
// bytes mark where one read ends and the next begins (they are not part of the stream).
// Oracles: the events do not depend on how the stream was cut into reads (as given, whole, one
// byte at a time) and equal those of a reference reader written here from the event-stream
// format; the answer's text, whether it finished and the upstream's id equal what a plain
// reading of the reference events gives.

#include "EventStreamReader.h"
#include "FuzzCheck.h"
#include "UpstreamDecoder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>

using namespace wexo;
using relay::EventStreamReader;
using relay::UpstreamDecoder;
using relay::UpstreamKind;
using Event = EventStreamReader::Event;

namespace {

QList<Event> readInto(const QList<QByteArrayView>& reads) {
    EventStreamReader reader;
    QList<Event> events;
    for (const QByteArrayView read : reads)
        events += reader.feed(read);
    events += reader.finish();
    fuzz::check(!reader.overflowed(), "a small stream never overflows");
    return events;
}

// The format as written: an optional byte order mark, lines ended by CR LF, LF or CR, fields
// "name: value" (one space dropped), a blank line dispatching an event that had data. A stream
// may end without its last line's end or its last blank line.
QList<Event> referenceEvents(QByteArray stream) {
    if (stream.startsWith("\xEF\xBB\xBF"))
        stream.remove(0, 3);
    QList<QByteArray> lines;
    QByteArray line;
    bool ended = true;
    for (qsizetype i = 0; i < stream.size(); ++i) {
        const char c = stream[i];
        if (c == '\r' || c == '\n') {
            lines.append(line);
            line.clear();
            if (c == '\r' && i + 1 < stream.size() && stream[i + 1] == '\n')
                ++i;
            ended = true;
        } else {
            line.append(c);
            ended = false;
        }
    }
    if (!ended)
        lines.append(line);
    lines.append(QByteArray()); // the end dispatches what was read

    QList<Event> events;
    QByteArray name;
    QList<QByteArray> data;
    for (const QByteArray& l : lines) {
        if (l.isEmpty()) {
            if (!data.isEmpty())
                events.append({name, data.join('\n')});
            name.clear();
            data.clear();
            continue;
        }
        if (l.startsWith(':'))
            continue;
        const qsizetype colon = l.indexOf(':');
        const QByteArray field = colon < 0 ? l : l.left(colon);
        QByteArray value = colon < 0 ? QByteArray() : l.mid(colon + 1);
        if (value.startsWith(' '))
            value.remove(0, 1);
        if (field == "data")
            data.append(value);
        else if (field == "event")
            name = value;
    }
    return events;
}

struct Answer {
    QString text;
    bool finished = false;
    QString upstreamId;
};

Answer decode(UpstreamKind kind, const QList<Event>& events) {
    UpstreamDecoder decoder(kind);
    Answer answer;
    for (const Event& event : events) {
        answer.text += decoder.take(event);
        if (decoder.state() != UpstreamDecoder::State::Reading)
            break;
    }
    decoder.end();
    answer.finished = decoder.state() == UpstreamDecoder::State::Finished;
    answer.upstreamId = decoder.upstreamId();
    fuzz::check(answer.finished || !decoder.failure().isEmpty(), "a failed answer says why");
    return answer;
}

// What the events say, read plainly: the text pieces up to the end mark or the first error.
Answer referenceAnswer(UpstreamKind kind, const QList<Event>& events) {
    Answer answer;
    bool sawFinishReason = false;
    for (const Event& event : events) {
        if (event.data.isEmpty())
            continue;
        if (kind == UpstreamKind::ChatCompletions && event.data == "[DONE]") {
            answer.finished = true;
            return answer;
        }
        const QJsonDocument document = QJsonDocument::fromJson(event.data);
        if (!document.isObject())
            return answer;
        const QJsonObject object = document.object();
        if (kind == UpstreamKind::ChatCompletions) {
            if (object.contains(u"error"_qs))
                return answer;
            const QJsonValue choice = object[u"choices"_qs][0];
            answer.text += choice[u"delta"_qs][u"content"_qs].toString();
            sawFinishReason = sawFinishReason || choice[u"finish_reason"_qs].isString();
            continue;
        }
        const QString type =
            event.name.isEmpty() ? object[u"type"_qs].toString() : QString::fromUtf8(event.name);
        if (type == u"response.output_text.delta"_qs) {
            answer.text += object[u"delta"_qs].toString();
        } else if (type == u"response.completed"_qs || type == u"response.incomplete"_qs) {
            answer.finished = true;
            answer.upstreamId = object[u"response"_qs][u"id"_qs].toString();
            return answer;
        } else if (type == u"response.failed"_qs || type == u"error"_qs) {
            return answer;
        }
    }
    answer.finished = kind == UpstreamKind::ChatCompletions && sawFinishReason;
    return answer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const UpstreamKind kind = data[0] % 2 == 0 ? UpstreamKind::ChatCompletions : UpstreamKind::Responses;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size) - 1);
    QByteArray stream;
    QList<QByteArrayView> reads;
    QList<qsizetype> cuts;
    for (const QByteArray& piece : input.split('\0')) {
        cuts.append(stream.size());
        stream += piece;
    }
    for (qsizetype i = 0; i < cuts.size(); ++i)
        reads.append(QByteArrayView(stream).sliced(
            cuts[i], (i + 1 < cuts.size() ? cuts[i + 1] : stream.size()) - cuts[i]));

    const QList<Event> expected = referenceEvents(stream);
    fuzz::check(readInto(reads) == expected, "events read as cut equal the reference's");
    fuzz::check(readInto({stream}) == expected, "events read whole equal the reference's");
    QList<QByteArrayView> bytes;
    for (qsizetype i = 0; i < stream.size(); ++i)
        bytes.append(QByteArrayView(stream).sliced(i, 1));
    fuzz::check(readInto(bytes) == expected, "events read byte by byte equal the reference's");

    const Answer answer = decode(kind, expected);
    const Answer reference = referenceAnswer(kind, expected);
    fuzz::check(answer.text == reference.text, "the answer's text is the events' pieces",
                fuzz::escaped(answer.text) + QStringLiteral(" / ") + fuzz::escaped(reference.text));
    fuzz::check(answer.finished == reference.finished, "the answer finishes where the events end it");
    fuzz::check(answer.upstreamId == reference.upstreamId, "the upstream's id is the completed response's");
    return 0;
}
