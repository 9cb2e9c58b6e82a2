/*
 * Serves the relay's POST route. Each request passes a fault switch, a bearer-token check and a
 * JSON body check, is logged, and is then answered as a stream by one of three paths: the
 * upstream; a local model search that may install an upstream; or a canned answer fed out piece by
 * piece on a timer. Every path writes through a RelayStream tied to the HttpResponse. A completed
 * stream is stored in State as a ConversationTurn, so a later request can name it in
 * previousResponseId. The hint and the fault switches are taken with std::exchange, so each one
 * affects a single request.
 */
#include "Relay.h"

#include "EventLog.h"
#include "HttpResponse.h"
#include "HttpServer.h"
#include "LocalModelProbe.h"
#include "Random.h"
#include "ReplayHistory.h"
#include "State.h"
#include "TokenSigner.h"
#include "Upstream.h"
#include "UpstreamCall.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QSet>
#include <QTimer>
#include <QtEndian>

namespace wexo::relay {

namespace {

// Small pieces, each a word with the spaces or line breaks after it.
QStringList piecesOf(const QString& text) {
    // A piece ends at the last whitespace character of a run. "a  b\nc" gives "a  ", "b\n" and
    // "c", and leading spaces form a piece of their own. Joined together, the pieces give back the
    // text exactly. Empty text gives no pieces.
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool endOfSpace = text[i].isSpace() && (i + 1 == text.size() || !text[i + 1].isSpace());
        if (endOfSpace) {
            pieces.append(text.mid(start, i + 1 - start));
            start = i + 1;
        }
    }
    // A text that does not end in whitespace leaves a last word that no space closed.
    if (start < text.size())
        pieces.append(text.mid(start));
    return pieces;
}

} // namespace

// upstream may be null; answers are then canned until a local search installs one. state, signer
// and log are held by reference and must outlive the Relay.
Relay::Relay(State& state, const TokenSigner& signer, EventLog& log, Clock clock, int delayMs,
             Upstream* upstream, const QString& hint)
    : m_state(state)
    , m_signer(signer)
    , m_log(log)
    , m_clock(std::move(clock))
    , m_delayMs(delayMs)
    , m_upstream(upstream)
    , m_hint(hint) {}

void Relay::addRoutes(HttpServer& server) {
    // The app names its request by the stream it wants back; the body is JSON all the same.
    server.route("POST", QStringLiteral("/"),
                 [this](const HttpRequest& request, HttpResponse* response) { handle(request, response); },
                 {"application/json", "text/event-stream"});
}

// Bytes 0 to 7 are the signature, 8 to 15 the IHDR length and type, and 16 to 23 width and height.
// So fewer than 24 bytes cannot hold both dimensions.
std::optional<QSize> Relay::pngSize(const QByteArray& png) {
    // Signature, then the IHDR chunk: length 13, type, width and height as 32-bit big-endian.
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (png.size() < 24 || !png.startsWith(signature) || png.mid(8, 8) != QByteArray("\0\0\0\x0dIHDR", 8))
        return std::nullopt;
    const quint32 width = qFromBigEndian<quint32>(png.constData() + 16);
    const quint32 height = qFromBigEndian<quint32>(png.constData() + 20);
    // Zero sizes and values beyond the int range are refused, so the cast below stays positive; a
    // width of 0x80000000 would otherwise turn negative.
    if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff)
        return std::nullopt;
    return QSize(static_cast<int>(width), static_cast<int>(height));
}

// The hint sits between the blank line after the first sentence and the item list, so an empty
// hint puts the list right after that blank line.
QString Relay::answerFor(const ConversationTurn& turn, const std::optional<QByteArray>& image,
                         const QString& hint) {
    QString imageLine = QStringLiteral("no image");
    if (image) {
        const auto size = pngSize(*image);
        // An image that is present but has no readable IHDR is described only by its byte count.
        imageLine = size ? QStringLiteral("a PNG of %1×%2 pixels").arg(size->width()).arg(size->height())
                         : QStringLiteral("%1 bytes that are not a PNG").arg(image->size());
    }
    return QStringLiteral("No model is connected yet, so this is a canned answer to “%1”.\n\n%2"
                          "- Image: %3\n- Conversation: turn %4\n")
        .arg(turn.prompt, hint, imageLine)
        .arg(turn.number);
}

// The scheme is compared without regard to case, so "bearer x" is accepted. The remaining text is
// trimmed and verified against the clock's current time, and the signer's result becomes the user
// id.
std::optional<QString> Relay::authenticate(const HttpRequest& request) const {
    const QByteArray authorization = request.header("Authorization");
    if (authorization.left(7).compare("Bearer ", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return m_signer.verify(QString::fromLatin1(authorization.mid(7).trimmed()), m_clock());
}

// Only the status and error code are logged, never the message. A 401 also carries
// "WWW-Authenticate: Bearer".
void Relay::reject(HttpResponse* response, int status, const QString& code, const QString& message) {
    m_log.write(QStringLiteral("relay"),
                {{QStringLiteral("status"), status}, {QStringLiteral("error"), code}});
    response->sendJson(status, {{QStringLiteral("error"), code}, {QStringLiteral("message"), message}},
                       status == 401 ? QList<HttpResponse::Header>{{"WWW-Authenticate", "Bearer"}}
                                     : QList<HttpResponse::Header>{});
}

// Hands out the queued stream faults and leaves defaults behind, so they reach only the next
// stream created.
StreamFaults Relay::takeStreamFaults() {
    return std::exchange(m_faults.nextStream, {});
}

void Relay::handle(const HttpRequest& request, HttpResponse* response) {
    // The fault switch comes before authentication, so the next request consumes it even without a
    // valid token.
    if (const auto status = std::exchange(m_faults.failNextStatus, std::nullopt))
        return reject(response, *status, QStringLiteral("fault"),
                      QStringLiteral("Failed on purpose (fault switch)."));
    const auto userId = authenticate(request);
    if (!userId)
        return reject(response, 401, QStringLiteral("unauthorized"),
                      QStringLiteral("A valid, unexpired bearer token is required."));

    // A body that is not a JSON object leaves all three values undefined, so the prompt check
    // fails with a 400.
    const auto body = request.jsonObject();
    const QJsonValue prompt = body ? body->value(QStringLiteral("prompt")) : QJsonValue();
    const QJsonValue image = body ? body->value(QStringLiteral("image")) : QJsonValue();
    const QJsonValue previousId = body ? body->value(QStringLiteral("previousResponseId")) : QJsonValue();
    // image and previousResponseId may be left out, but not sent as null or any other type;
    // "image": null is refused because null is not undefined.
    if (!prompt.isString() || !(image.isUndefined() || image.isString()) ||
        !(previousId.isUndefined() || previousId.isString()))
        return reject(response, 400, QStringLiteral("invalid_request"),
                      QStringLiteral("Expected a JSON object {\"prompt\": string, \"image\"?: string, "
                                     "\"previousResponseId\"?: string}."));

    std::optional<QByteArray> imageBytes;
    if (image.isString()) {
        // AbortOnBase64DecodingErrors makes any character outside the Base64 alphabet fail the
        // decode instead of being skipped.
        const auto decoded = QByteArray::fromBase64Encoding(image.toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return reject(response, 400, QStringLiteral("invalid_image"),
                          QStringLiteral("\"image\" is not Base64."));
        imageBytes = *decoded;
    }

    std::optional<ConversationTurn> previous;
    // An unknown id is refused; it does not start a fresh conversation.
    if (previousId.isString()) {
        if (const auto stored = m_state.turn(previousId.toString()))
            previous = stored->turn;
        else
            return reject(response, 400, QStringLiteral("unknown_previous_response"),
                          QStringLiteral("No response with the id \"previousResponseId\" is known."));
    }

    // The id is "resp_" plus 18 random bytes, which is 24 base64url characters. The number counts
    // from 1, so a follow-up to turn 3 is turn 4. The image is kept as the Base64 text that
    // arrived.
    const ConversationTurn turn{QStringLiteral("resp_") + randomToken(18),
                                previous ? previous->id : QString(),
                                previous ? previous->number + 1 : 1,
                                prompt.toString(),
                                image.toString(),
                                {},
                                {}};

    QJsonObject summary{{QStringLiteral("status"), 200},
                        {QStringLiteral("userId"), *userId},
                        {QStringLiteral("prompt"), turn.prompt},
                        {QStringLiteral("turn"), turn.number},
                        {QStringLiteral("responseId"), turn.id}};
    // The header is logged as the client sent it, next to the user id that the token yielded, and
    // only when it is present.
    if (const QByteArray header = request.header("X-Wexo-UserId"); !header.isNull())
        summary.insert(QStringLiteral("userIdHeader"), QString::fromUtf8(header));
    if (previous)
        summary.insert(QStringLiteral("previousResponseId"), previous->id);
    // The byte count is always logged; width and height are added only for a readable PNG.
    if (imageBytes) {
        QJsonObject imageSummary{{QStringLiteral("bytes"), imageBytes->size()}};
        if (const auto size = pngSize(*imageBytes)) {
            imageSummary.insert(QStringLiteral("width"), size->width());
            imageSummary.insert(QStringLiteral("height"), size->height());
        }
        summary.insert(QStringLiteral("image"), imageSummary);
    }
    if (m_upstream)
        summary.insert(QStringLiteral("upstream"), m_upstream->endpoint().toString());
    m_log.write(QStringLiteral("relay"), summary);

    // An upstream wins over searching. The canned path takes the hint, so only the first canned
    // answer carries it.
    if (m_upstream)
        streamFromUpstream(turn, response);
    else if (m_localSearch)
        searchThenAnswer(turn, imageBytes, response);
    else
        streamAnswer(turn, answerFor(turn, imageBytes, std::exchange(m_hint, QString())), response);
}

void Relay::searchThenAnswer(const ConversationTurn& turn, const std::optional<QByteArray>& image,
                             HttpResponse* response) {
    // The probe and the connection are tied to the response, so neither one outlives it. The
    // lambda keeps its own copies of the turn and the image.
    auto* probe = new LocalModelProbe(m_localSearch->ports, m_localSearch->timeoutMs, response);
    QObject::connect(probe, &LocalModelProbe::done, response, [this, probe, turn, image, response] {
        // deleteLater, not delete, because the probe is still emitting done; its result stays
        // readable until the event loop frees it.
        probe->deleteLater();
        const LocalModelProbe::Result& result = probe->result();
        // Questions searching at once may all find it; the first one to finish sets it up.
        if (!m_upstream && result.found) {
            // The key and context come from the configured settings, while URL and model come from
            // the search, and the kind is always ChatCompletions. m_found owns the upstream;
            // m_upstream points to it, so later requests skip the search.
            Upstream::Settings settings = m_localSearch->settings;
            settings.baseUrl = result.found->baseUrl;
            settings.model = result.found->model;
            settings.kind = UpstreamKind::ChatCompletions;
            m_found = std::make_unique<Upstream>(settings);
            m_upstream = m_found.get();
            m_log.problem(QStringLiteral("relay.upstream.found"),
                          {{QStringLiteral("upstream"), m_upstream->endpoint().toString()},
                           {QStringLiteral("model"), settings.model}},
                          QStringLiteral("using the model server found at %1 (model %2)")
                              .arg(settings.baseUrl.toString(), settings.model));
        }
        if (m_upstream)
            return streamFromUpstream(turn, response);
        // With no server found, the probe's explanation leads the canned answer, followed by the
        // hint if it has not been used yet.
        streamAnswer(turn, answerFor(turn, image, result.explanation() + std::exchange(m_hint, QString())),
                     response);
    });
    probe->start();
}

void Relay::streamAnswer(const ConversationTurn& turn, const QString& answer, HttpResponse* response) {
    // The timer is a child of the stream and the connection uses the stream as context, so both
    // end with the stream.
    auto* stream = new RelayStream(response, turn.id, takeStreamFaults());
    auto* timer = new QTimer(stream);
    timer->setInterval(m_delayMs);
    QObject::connect(timer, &QTimer::timeout, stream,
                     [this, stream, timer, turn, pieces = piecesOf(answer), next = qsizetype(0)]() mutable {
                         if (next < pieces.size()) {
                             // When delta refuses a piece, the timer stops without completing, so
                             // the turn is not remembered.
                             if (!stream->delta(pieces[next++]))
                                 timer->stop();
                             return;
                         }
                         timer->stop();
                         // What gets stored is the text the stream actually carried, and only when
                         // completion succeeded.
                         if (stream->complete())
                             remember(turn, stream->text());
                     });
    // begin runs before the first tick, so every piece follows the stream's start.
    stream->begin();
    timer->start();
}

// turn is taken by value, so the caller's copy stays unchanged while this copy is filled in and
// stored.
void Relay::remember(ConversationTurn turn, const QString& output, const QString& upstreamId) {
    turn.output = output;
    turn.upstreamId = upstreamId;
    m_state.addTurn(turn);
}

QList<ConversationTurn> Relay::history(const ConversationTurn& question) {
    QList<ConversationTurn> turns;
    // Only the newest screenshots travel with a question: only they are read.
    int imagesLeft = ReplayHistory::kKeptImages - (question.image.isEmpty() ? 0 : 1);
    QSet<QString> seen; // a damaged folder must not send this round in circles
    // The walk follows previousId links backwards and stops at an id State does not know, such as
    // the empty one before turn 1, or at an id already visited.
    for (auto stored = m_state.turn(question.previousId); stored && !seen.contains(stored->turn.id);
         stored = m_state.turn(stored->turn.previousId)) {
        seen.insert(stored->turn.id);
        if (stored->hasImage && imagesLeft > 0) {
            --imagesLeft;
            stored->turn.image = m_state.image(stored->turn.id);
        }
        // Prepending turns the backward walk into oldest-first order.
        turns.prepend(stored->turn);
    }
    return turns;
}

void Relay::streamFromUpstream(const ConversationTurn& turn, HttpResponse* response) {
    auto* stream = new RelayStream(response, turn.id, takeStreamFaults());
    // The stream exists before the call; the call's started signal begins it.
    callUpstream(turn, history(turn), stream, response);
}

void Relay::callUpstream(const ConversationTurn& turn, const QList<ConversationTurn>& history,
                         RelayStream* stream, HttpResponse* response) {
    // Read before start, so that a failure can tell whether this call relied on the upstream
    // remembering the conversation.
    const bool namedPrevious = m_upstream->namesPrevious(history);
    UpstreamCall* call = m_upstream->start(history, turn, stream);
    // Every connection uses the stream as context and falls silent once the stream is gone.
    QObject::connect(call, &UpstreamCall::started, stream, &RelayStream::begin);
    QObject::connect(call, &UpstreamCall::delta, stream, [stream, call](const QString& text) {
        if (!stream->delta(text))
            call->deleteLater(); // cut or stalled: stop asking the upstream
    });
    // Reasoning can take minutes before the first word; the client must not time out meanwhile.
    QObject::connect(call, &UpstreamCall::thinking, stream,
                     [stream, interval = m_keepAliveMs, sinceLast = QElapsedTimer()]() mutable {
                         // sinceLast starts invalid, so the first thinking signal sends a
                         // keep-alive at once. After that, at most one is sent per interval; with
                         // the 5000 ms default, signals at 0, 2 and 6 s send at 0 and 6 s.
                         if (sinceLast.isValid() && !sinceLast.hasExpired(interval))
                             return;
                         sinceLast.start();
                         stream->keepAlive();
                     });
    QObject::connect(call, &UpstreamCall::finished, stream, [this, stream, call, turn] {
        // A call that finishes without any text still begins the stream, so the client sees an
        // empty but complete answer.
        if (!stream->isBegun())
            stream->begin();
        // The upstream's own id is stored with the turn, so later turns can name it.
        if (stream->complete())
            remember(turn, stream->text(), call->upstreamId());
        if (!call->usage().isEmpty())
            m_log.write(QStringLiteral("relay.usage"),
                        {{QStringLiteral("responseId"), turn.id}, {QStringLiteral("usage"), call->usage()}});
    });
    QObject::connect(
        call, &UpstreamCall::failed, stream,
        [this, stream, response, turn, history, namedPrevious, call](const UpstreamFailure& failure) {
            const bool begun = stream->isBegun();
            // Local Responses endpoints keep no conversations: replay it, now and from now on.
            if (!begun && namedPrevious && failure.upstreamStatus >= 400 && failure.upstreamStatus < 500 &&
                failure.message.contains(QStringLiteral("previous_response_id"), Qt::CaseInsensitive)) {
                m_upstream->setStateless();
                m_log.problem(
                    QStringLiteral("relay.upstream.stateless"),
                    {{QStringLiteral("responseId"), turn.id},
                     {QStringLiteral("upstream"), m_upstream->endpoint().toString()},
                     {QStringLiteral("message"), failure.message}},
                    QStringLiteral("upstream %1 keeps no conversations (%2): follow-ups replay them")
                        .arg(m_upstream->endpoint().toString(), failure.message));
                call->deleteLater();
                return callUpstream(turn, history, stream, response);
            }
            // Once the stream has begun, a 200 has already gone out, so that is the status logged.
            const int status = begun ? 200 : failure.relayStatus();
            // An upstream status of 0 means no HTTP answer arrived at all.
            const QString statusText = failure.upstreamStatus == 0 ? QStringLiteral("no answer")
                                                                   : QString::number(failure.upstreamStatus);
            m_log.problem(QStringLiteral("relay.upstream"),
                          {{QStringLiteral("responseId"), turn.id},
                           {QStringLiteral("upstream"), m_upstream->endpoint().toString()},
                           {QStringLiteral("upstreamStatus"), failure.upstreamStatus},
                           {QStringLiteral("message"), failure.message},
                           {QStringLiteral("status"), status},
                           {QStringLiteral("streamBroken"), begun}},
                          QStringLiteral("upstream %1 failed (%2): %3%4")
                              .arg(m_upstream->endpoint().toString(), statusText, failure.message,
                                   begun ? QStringLiteral(" (answer broken off)") : QString()));
            if (begun)
                response->abort(); // the client must see a broken stream, not a finished one
            else
                response->sendJson(status, {{QStringLiteral("error"), QStringLiteral("upstream_failed")},
                                            {QStringLiteral("message"), failure.clientMessage()},
                                            {QStringLiteral("upstreamStatus"), failure.upstreamStatus}});
        });
}

} // namespace wexo::relay
