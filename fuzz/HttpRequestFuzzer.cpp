// The relay's HTTP request reader. The input's first byte chooses a read size (1 to 256), the
// rest is what a client sends.
// Oracles: the outcome (state, refusal, the request handed on) is the same read whole, in reads
// of that size and one byte at a time; a complete request is exactly what a plain reference
// split of the bytes gives (request line, header lines, body); a refusal has a status the
// server can answer with; an unfinished head holds no end, an unfinished body is shorter than
// announced.

#include "FuzzCheck.h"
#include "HttpRequestReader.h"
#include "HttpResponse.h"

#include <cstdint>

using namespace wexo;
using relay::HttpRequestReader;
using State = HttpRequestReader::State;

namespace {

struct Outcome {
    State state;
    int status;
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool operator==(const Outcome&) const = default;
};

Outcome read(QByteArrayView bytes, qsizetype step, HttpRequestReader* reader) {
    for (qsizetype at = 0; at < bytes.size(); at += step)
        reader->feed(bytes.sliced(at, std::min(step, bytes.size() - at)));
    return {reader->state(),  reader->rejection().status, reader->request().method,
            reader->target(), reader->request().headers,  reader->request().body};
}

QString describe(const Outcome& o) {
    return QStringLiteral("state %1 status %2 target %3")
        .arg(int(o.state))
        .arg(o.status)
        .arg(fuzz::escaped(QString::fromLatin1(o.target)));
}

// The request as a plain reading of the bytes: the head up to the first CRLFCRLF split at CRLF,
// the request line at spaces, header lines at their first colon.
void checkAgainstReference(QByteArrayView bytes, const HttpRequestReader& reader) {
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    fuzz::check(end >= 0 && end <= HttpRequestReader::kMaxHeadBytes, "a complete request has a head");
    fuzz::check(!bytes.first(end + 2).contains("\n\n"), "a complete head has no bare line feeds");
    QList<QByteArray> crlfLines;
    QByteArray head = bytes.first(end).toByteArray();
    for (qsizetype at = head.indexOf("\r\n"); at >= 0; at = head.indexOf("\r\n")) {
        crlfLines.append(head.left(at));
        head.remove(0, at + 2);
    }
    crlfLines.append(head);
    for (const QByteArray& line : crlfLines)
        fuzz::check(!line.contains('\r') && !line.contains('\n'), "a complete head has no bare line breaks");
    const QList<QByteArray> requestLine = crlfLines.first().split(' ');
    fuzz::check(requestLine.size() == 3, "the request line has three parts");
    fuzz::check(requestLine[0] == reader.request().method, "the method is as sent");
    fuzz::check(requestLine[1] == reader.target(), "the target is as sent");
    fuzz::check(requestLine[2] == "HTTP/1.1" || requestLine[2] == "HTTP/1.0", "the version is 1.x");
    fuzz::check(crlfLines.size() - 1 == reader.request().headers.size(), "every header line is a header");
    int hosts = 0;
    for (qsizetype i = 1; i < crlfLines.size(); ++i) {
        const QByteArray& line = crlfLines[i];
        const qsizetype colon = line.indexOf(':');
        fuzz::check(colon > 0, "a header line has a name");
        fuzz::check(reader.request().headers[i - 1].first == line.left(colon), "header names are as sent");
        fuzz::check(reader.request().headers[i - 1].second == line.mid(colon + 1).trimmed(),
                    "header values are as sent, trimmed");
        hosts += line.left(colon).compare("host", Qt::CaseInsensitive) == 0;
    }
    fuzz::check(hosts == 1, "a complete request names one host");
    fuzz::check(reader.request().body == bytes.sliced(end + 4).first(reader.bodyLength()),
                "the body is the bytes after the head, as long as announced");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const qsizetype step = data[0] + 1;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size) - 1);

    HttpRequestReader whole;
    const Outcome expected = read(bytes, std::max<qsizetype>(bytes.size(), 1), &whole);
    HttpRequestReader stepped;
    const Outcome inSteps = read(bytes, step, &stepped);
    fuzz::check(inSteps == expected, "reads of any size give the same outcome",
                describe(inSteps) + QStringLiteral(" / ") + describe(expected));
    HttpRequestReader byByte;
    fuzz::check(read(bytes, 1, &byByte) == expected, "one byte at a time gives the same outcome");

    switch (expected.state) {
    case State::Complete:
        checkAgainstReference(bytes, whole);
        break;
    case State::Rejected:
        fuzz::check(relay::HttpResponse::reasonPhrase(expected.status) != "Status",
                    "a refusal has a status the server names", QString::number(expected.status));
        fuzz::check(!whole.rejection().message.isEmpty(), "a refusal says why");
        break;
    case State::Head:
        fuzz::check(!bytes.contains("\r\n\r\n") && !bytes.contains("\n\n"), "an unfinished head has no end");
        fuzz::check(bytes.size() < HttpRequestReader::kMaxHeadBytes + 4, "an unfinished head fits");
        break;
    case State::Body:
        fuzz::check(bytes.size() - (bytes.indexOf("\r\n\r\n") + 4) < whole.bodyLength(),
                    "an unfinished body is shorter than announced");
        break;
    }
    return 0;
}
