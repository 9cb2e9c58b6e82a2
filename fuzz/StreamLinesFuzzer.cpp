// Relay stream bodies: line splitting, event decoding and what the relay client makes of them.
// The input is a reply body whose NUL bytes mark where one read ends and the next begins (they
// are not in the body); a loopback relay sends it, in those pieces, to the real client.
// Oracles: the lines, and the events decoded from them, do not depend on how the body was cut
// into reads (as given, whole, one byte at a time) and equal those of a plain reference split;
// a decoded event agrees with the line's JSON; a minimal well-formed event always decodes; the
// client hands on, in order, exactly the deltas of the delta events before the first completion
// that has a response (so the reply's text is theirs), and the call ends once, with that
// completion's response id, or as a missing response id when there is none.

#include "FuzzCheck.h"
#include "WaitUntil.h"
#include "auth/AuthClient.h"
#include "auth/SessionService.h"
#include "auth/TokenStore.h"
#include "conversation/ChatGptClient.h"
#include "conversation/LineSplitter.h"
#include "conversation/StreamEvent.h"
#include "core/NetworkAccess.h"
#include "support/ScriptedHttpServer.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace wexo;
using namespace Qt::StringLiterals;
using Server = wexo::test::ScriptedHttpServer;

namespace {

std::unique_ptr<Server> relay;
std::unique_ptr<ChatGptClient> client;
SessionService* session = nullptr;

QList<QByteArray> splitInto(const QList<QByteArrayView>& reads) {
    LineSplitter splitter;
    QList<QByteArray> lines;
    for (QByteArrayView read : reads)
        lines.append(splitter.feed(read));
    if (std::optional<QByteArray> last = splitter.finish())
        lines.append(*last);
    return lines;
}

// Lines end at LF, CR or CR LF; empty lines carry nothing.
QList<QByteArray> referenceLines(const QByteArray& body) {
    QList<QByteArray> lines;
    QByteArray line;
    for (const char c : body) {
        if (c == '\n' || c == '\r') {
            if (!line.isEmpty())
                lines.append(line);
            line.clear();
        } else {
            line.append(c);
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

QString describe(const QList<QByteArray>& lines) {
    QStringList shown;
    for (const QByteArray& line : lines)
        shown.append(fuzz::escaped(QString::fromLatin1(line)));
    return shown.join(u" | ");
}

// What the relay client takes from an event, or the decoding error.
QString summary(const std::variant<StreamEvent, QString>& decoded) {
    if (const QString* error = std::get_if<QString>(&decoded))
        return QStringLiteral("error: ") + *error;
    const StreamEvent& event = std::get<StreamEvent>(decoded);
    return QStringLiteral("%1 #%2 delta=%3 response=%4")
        .arg(event.type)
        .arg(event.sequenceNumber)
        .arg(event.delta.value_or(QStringLiteral("<none>")),
             event.response ? event.response->id : QStringLiteral("<none>"));
}

// The value of a JSON number that is a 64-bit integer: one the parser kept as an integer, or
// an integral double within [-2^63, 2^63).
std::optional<qint64> integerValue(const QJsonValue& value) {
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    if (value.isDouble() && std::trunc(number) == number && number >= -0x1p63 && number < 0x1p63)
        return qint64(number);
    return std::nullopt;
}

void checkAgainstJson(const QByteArray& line, const std::variant<StreamEvent, QString>& decoded) {
    // Only text that is valid UTF-8 has one reading as JSON to compare with.
    if (QString::fromUtf8(line).toUtf8() != line)
        return;
    const QJsonDocument document = QJsonDocument::fromJson(line);
    const QJsonObject object = document.object();
    const QString shown = fuzz::escaped(QString::fromUtf8(line)) + u"\n-> "_s + summary(decoded);

    if (const StreamEvent* event = std::get_if<StreamEvent>(&decoded)) {
        fuzz::check(document.isObject(), "an event decoded from a line that is no JSON object", shown);
        fuzz::check(object.value(u"type").toString() == event->type && object.value(u"type").isString(),
                    "the event's type is not the line's \"type\"", shown);
        fuzz::check(integerValue(object.value(u"sequence_number")) == event->sequenceNumber,
                    "the event's sequence number is not the line's", shown);
        const QJsonValue delta = object.value(u"delta");
        fuzz::check(event->delta.has_value() == delta.isString() &&
                        (!delta.isString() || delta.toString() == *event->delta),
                    "the event's delta is not the line's \"delta\"", shown);
        const QJsonValue response = object.value(u"response");
        fuzz::check(
            event->response.has_value() == response.isObject() &&
                (!response.isObject() || response.toObject().value(u"id").toString() == event->response->id),
            "the event's response id is not the line's", shown);
        return;
    }

    // A minimal event: "type" a string, "sequence_number" an integer, "delta" a string or
    // absent, nothing else. Such a line must decode.
    if (!document.isObject() || !object.value(u"type").isString() ||
        !integerValue(object.value(u"sequence_number")))
        return;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const bool known = it.key() == u"type" || it.key() == u"sequence_number" ||
                           (it.key() == u"delta" && (it.value().isString() || it.value().isNull()));
        if (!known)
            return;
    }
    fuzz::fail("a minimal well-formed event did not decode", shown);
}

// What the client hands on for the body's lines: the delta events' deltas until the first
// completion with a response, and that completion's response id.
struct Reply {
    QStringList chunks;
    std::optional<QString> responseId;
};

Reply expectedReply(const QList<QByteArray>& lines) {
    Reply reply;
    for (const QByteArray& line : lines) {
        const std::variant<StreamEvent, QString> decoded = StreamEvent::decode(line);
        const StreamEvent* event = std::get_if<StreamEvent>(&decoded);
        if (!event)
            continue;
        if (event->type == u"response.output_text.delta" && event->delta)
            reply.chunks.append(*event->delta);
        if (event->type == u"response.completed" && event->response) {
            reply.responseId = event->response->id;
            break;
        }
    }
    return reply;
}

QString describe(const QStringList& chunks) {
    QStringList shown;
    for (const QString& chunk : chunks)
        shown.append(fuzz::escaped(chunk));
    return shown.join(u" | ");
}

qsizetype openReplies() {
    return NetworkAccess::shared().findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly).size();
}

// The client writes every line it cannot decode to standard output: not at every input.
class QuietStandardOutput {
public:
    QuietStandardOutput() {
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStandardOutput() {
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
    }
    QuietStandardOutput(const QuietStandardOutput&) = delete;
    QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

private:
    int m_saved = -1;
};

void checkClient(const QList<QByteArrayView>& reads, const QList<QByteArray>& lines, const QString& body) {
    if (!relay) {
        relay = std::make_unique<Server>();
        fuzz::check(relay->listen(), "the loopback relay cannot listen");
        client = std::make_unique<ChatGptClient>(*session, relay->url());
    }
    // An input that keeps memory has libFuzzer look for a leak after it, which is slow.
    relay->forgetRequests();
    Server::Response response;
    for (QByteArrayView read : reads)
        response.body.append({read.toByteArray()});
    relay->enqueue(response);

    QStringList chunks;
    QList<PromptOutcome> outcomes;
    const QuietStandardOutput quiet;
    const std::shared_ptr<PromptCall> call = client->sendPrompt(
        u"What is this?"_s, std::nullopt, std::nullopt,
        [&chunks](const QString& chunk) { chunks.append(chunk); },
        [&outcomes](const PromptOutcome& outcome) { outcomes.append(outcome); });
    fuzz::check(fuzz::waitUntil([&outcomes] { return !outcomes.isEmpty(); }), "the call never ended", body);
    // Once the call has ended the client lets go of its reply; what is still due meanwhile, such
    // as the rest of the body, changes nothing.
    fuzz::check(fuzz::waitUntil([] { return openReplies() == 0; }), "the call's reply was never released",
                body);

    const Reply expected = expectedReply(lines);
    const QString detail =
        body + u"\nchunks "_s + describe(chunks) + u"\nexpected "_s + describe(expected.chunks);
    fuzz::check(chunks == expected.chunks,
                "the client's chunks are not the deltas before the first completion", detail);
    fuzz::check(chunks.join(QString()) == expected.chunks.join(QString()),
                "the reply's text is not the deltas' text", detail);
    fuzz::check(outcomes.size() == 1, "the call ended more than once", detail);
    const PromptOutcome& outcome = outcomes.first();
    if (expected.responseId) {
        fuzz::check(std::holds_alternative<QString>(outcome) &&
                        std::get<QString>(outcome) == *expected.responseId,
                    "the call did not end with the first completion's response id",
                    detail + u"\nexpected id "_s + fuzz::escaped(*expected.responseId));
    } else {
        fuzz::check(std::holds_alternative<ScreenshotPromptError>(outcome) &&
                        std::get<ScreenshotPromptError>(outcome).caseName() ==
                            ScreenshotPromptError::missingResponseId().caseName(),
                    "a body without a completion did not end as a missing response id", detail);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Lives until the process ends: Qt's own globals are gone by the time static objects die.
    new QCoreApplication(*argc, *argv);
    fuzz::check(isKeychainAvailable(),
                "needs a Secret Service for the access token (run inside scripts/session)");
    // Valid until the year 2100: the client never asks for another.
    const QByteArray claims = R"({"sub":"fuzz","exp":4102444800})";
    saveKeychainValue(
        QString::fromLatin1("eyJhbGciOiJIUzI1NiJ9." +
                            claims.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
                            ".c2ln"),
        AuthClient::accessTokenKey);
    // Nowhere to refresh a token at: the stored one is always valid.
    session = new SessionService(QUrl(u"http://127.0.0.1:9/"_s));
    // Once read, the token leaves the keyring again: the keyring is the session's, shared with
    // the tests, and the next one must find no sign-in.
    fuzz::check(fuzz::waitUntil([] { return session->isLoaded(); }, std::chrono::seconds(30)) &&
                    session->isSignedIn(),
                "the session reads the stored token");
    deleteKeychainValue(AuthClient::accessTokenKey);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

    QList<QByteArrayView> reads;
    for (qsizetype start = 0;;) {
        const qsizetype end = input.indexOf('\0', start);
        reads.append(QByteArrayView(input).sliced(start, (end < 0 ? input.size() : end) - start));
        if (end < 0)
            break;
        start = end + 1;
    }
    QByteArray body;
    for (QByteArrayView read : reads)
        body.append(read);

    QList<QByteArrayView> bytes;
    for (qsizetype i = 0; i < body.size(); ++i)
        bytes.append(QByteArrayView(body).sliced(i, 1));

    const QList<QByteArray> expected = referenceLines(body);
    const QList<QByteArray> asRead = splitInto(reads);
    fuzz::check(asRead == expected, "lines of the reads as given differ from the reference split",
                describe(asRead) + u"\nexpected "_s + describe(expected));
    fuzz::check(splitInto({QByteArrayView(body)}) == expected, "lines of the whole body differ",
                describe(splitInto({QByteArrayView(body)})) + u"\nexpected "_s + describe(expected));
    fuzz::check(splitInto(bytes) == expected, "lines read one byte at a time differ",
                describe(splitInto(bytes)) + u"\nexpected "_s + describe(expected));

    // Equal lines decode to equal events, so the events are independent of the reads too.
    for (const QByteArray& line : asRead)
        checkAgainstJson(line, StreamEvent::decode(line));

    checkClient(reads, expected, fuzz::escaped(QString::fromLatin1(body)));
    return 0;
}
