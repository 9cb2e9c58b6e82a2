/*
 * Gathers a request head in m_buffer until CRLFCRLF; parseHead then checks the request line and
 * headers and fills m_request, after which the same buffer collects exactly bodyLength bytes of
 * body. Each feed adds at most what the head limit allows and searches only the new bytes, plus
 * the few before them, for a head end or a bare LF LF. Every refusal goes through reject, which
 * records status, code, message and whether to drain. Once Complete or Rejected, further feeds
 * return that state at once.
 */
#include "HttpRequestReader.h"

#include <QUrl>

#include <optional>

namespace wexo::relay {

namespace {

// Token characters of HTTP methods and field names: letters, digits and the listed symbols.
bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text) {
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

// Splits on CRLF only; the last piece is whatever follows the last CRLF, and an empty head gives
// one empty line.
QList<QByteArrayView> splitCrlf(QByteArrayView head) {
    QList<QByteArrayView> lines;
    for (;;) {
        const qsizetype at = head.indexOf("\r\n");
        if (at < 0) {
            lines.append(head);
            return lines;
        }
        lines.append(head.first(at));
        head = head.sliced(at + 2);
    }
}

} // namespace

HttpRequestReader::State HttpRequestReader::feed(QByteArrayView bytes) {
    while (m_state == State::Head && !bytes.isEmpty()) {
        // The head ends at kMaxHeadBytes at the latest, its four end bytes after it.
        const qsizetype before = m_buffer.size();
        // Caps the intake so the buffer never exceeds kMaxHeadBytes + 4; with 65,535 bytes
        // buffered, only 5 more are taken.
        const QByteArrayView piece = bytes.first(std::min(bytes.size(), kMaxHeadBytes + 4 - before));
        bytes = bytes.sliced(piece.size());
        m_buffer.append(piece);
        // Only the new bytes are looked at, and the few before them that an end may straddle.
        const qsizetype endFrom = std::max<qsizetype>(0, before - 3);
        const qsizetype bareFrom = std::max<qsizetype>(0, before - 1);
        qsizetype end = QByteArrayView(m_buffer).sliced(endFrom).indexOf("\r\n\r\n");
        qsizetype bare = QByteArrayView(m_buffer).sliced(bareFrom).indexOf("\n\n");
        end = end < 0 ? -1 : endFrom + end;
        bare = bare < 0 ? -1 : bareFrom + bare;
        // An LF LF before any CRLFCRLF is refused; inside a CRLFCRLF it cannot match, since a CR
        // separates the two LFs.
        if (bare >= 0 && (end < 0 || bare < end)) {
            badRequest("bare line break in the request head");
            break;
        }
        if (end < 0) {
            // A full buffer without an end is rejected; the loop then stops because the state is
            // no longer Head.
            if (m_buffer.size() >= kMaxHeadBytes + 4)
                reject(431, "head_too_large", QStringLiteral("The request head is too large."));
            continue;
        }
        // An end found in the last 4 bytes may still lie past the limit: an end at 65,537 means a
        // head of 65,537 bytes.
        if (end > kMaxHeadBytes) {
            reject(431, "head_too_large", QStringLiteral("The request head is too large."));
            break;
        }
        // What followed the head in this piece is body, as is the rest of the bytes.
        const QByteArray afterHead = m_buffer.sliced(end + 4);
        m_buffer.truncate(end);
        parseHead(m_buffer);
        m_buffer.clear();
        if (m_state == State::Rejected) {
            // Counts how much of an announced body already came, so a drain can skip it; before
            // Content-Length is read, m_bodyLength is 0.
            m_bodyReceived = std::min(m_bodyLength, afterHead.size() + bytes.size());
            return m_state;
        }
        // Bytes past the body's length are dropped; the rest of this feed is taken below once the
        // state is Body.
        m_buffer.append(afterHead.first(std::min(afterHead.size(), m_bodyLength)));
    }
    if (m_state != State::Body)
        return m_state;
    // Takes only what the body still lacks.
    m_buffer.append(bytes.first(std::min(bytes.size(), m_bodyLength - m_buffer.size())));
    m_bodyReceived = m_buffer.size();
    // A zero Content-Length completes at once, even with no bytes left in this feed.
    if (m_buffer.size() == m_bodyLength) {
        m_request.body = std::exchange(m_buffer, QByteArray());
        m_state = State::Complete;
    }
    return m_state;
}

void HttpRequestReader::parseHead(QByteArrayView head) {
    const QList<QByteArrayView> lines = splitCrlf(head);
    // A lone CR or LF inside a line is refused, since lines were split on CRLF only.
    for (const QByteArrayView line : lines)
        if (line.contains('\r') || line.contains('\n'))
            return badRequest("bare line break in the request head");

    const QList<QByteArray> parts = lines.first().toByteArray().split(' ');
    // Exactly three parts are needed, so a double space fails: "GET  / HTTP/1.1" splits into four,
    // one of them empty.
    if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/') || parts[1].contains('#'))
        return badRequest("malformed request line");
    if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0") {
        // An unknown HTTP/ version gets 505; anything else in that place is a malformed line.
        if (parts[2].startsWith("HTTP/"))
            return reject(505, "version_not_supported", QStringLiteral("Only HTTP/1.x is served."));
        return badRequest("malformed request line");
    }
    m_request.method = parts[0];
    m_target = parts[1];
    const qsizetype question = m_target.indexOf('?');
    // The path is percent-decoded; the query is parsed from the raw text after the first '?'.
    m_request.path = QUrl::fromPercentEncoding(question < 0 ? m_target : m_target.left(question));
    if (question >= 0)
        m_request.query.setQuery(QString::fromUtf8(m_target.mid(question + 1)));

    // Every line after the request line counts as a header.
    if (lines.size() - 1 > kMaxHeaders)
        return reject(431, "too_many_headers", QStringLiteral("The request has too many headers."));
    std::optional<qsizetype> contentLength;
    int hosts = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.first(colon)))
            return badRequest("malformed header line");
        const QByteArray name = line.first(colon).toByteArray();
        // Values are trimmed of surrounding whitespace; names keep their case as sent.
        const QByteArray value = line.sliced(colon + 1).toByteArray().trimmed();
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            // At most 18 digits keeps toLongLong within qint64; repeated Content-Length headers
            // are allowed only with equal values.
            bool ok = !value.isEmpty() && value.size() <= 18;
            for (char c : value)
                ok = ok && c >= '0' && c <= '9';
            if (!ok || (contentLength && *contentLength != value.toLongLong()))
                return badRequest("invalid Content-Length");
            contentLength = value.toLongLong();
        } else if (name.compare("Host", Qt::CaseInsensitive) == 0) {
            ++hosts;
        }
        m_request.headers.append({name, value});
    }
    // Any Transfer-Encoding is refused whatever its value, and only after all headers are read.
    if (!m_request.header("Transfer-Encoding").isNull())
        return reject(501, "transfer_encoding",
                      QStringLiteral("Request bodies must be sent with a Content-Length."));
    if (hosts != 1)
        return badRequest("exactly one Host header is required");
    // No Content-Length means an empty body.
    m_bodyLength = contentLength.value_or(0);
    m_expectsContinue = m_request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0;
    // Under Expect: 100-continue the body is not drained, because the client waits before sending
    // it.
    if (m_bodyLength > kMaxBodyBytes)
        return reject(413, "body_too_large",
                      QStringLiteral("The request body is larger than %1 bytes.").arg(kMaxBodyBytes),
                      !m_expectsContinue);
    m_state = State::Body;
}

void HttpRequestReader::badRequest(const char* why) {
    reject(400, "bad_request", QStringLiteral("Malformed request: %1.").arg(QLatin1String(why)));
}

void HttpRequestReader::reject(int status, const char* code, const QString& message, bool drainBody) {
    m_state = State::Rejected;
    m_rejection = {status, code, message, drainBody};
}

} // namespace wexo::relay
