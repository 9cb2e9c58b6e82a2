/*
 * Sends one probe question with a small embedded PNG through Upstream::start and turns the outcome
 * into a single done signal. Success comes when the stream finishes or as soon as the streamed
 * text reaches kFirstWords words, whichever is first. m_over keeps done from being emitted twice,
 * since the call may still signal after an early success. A failure goes through diagnose, which
 * maps the status code and the upstream's words to a likely cause.
 */
#include "UpstreamCheck.h"

#include "ConversationTurn.h"
#include "Upstream.h"
#include "UpstreamCall.h"

#include <QRegularExpression>

namespace wexo::relay {

namespace {

// A 16x16 red square.
const QString kTinyPng = QStringLiteral("iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAFklEQVR42mM4YaNBEmIY"
                                        "1TCqYfhqAAAeBCwQMd+aqQAAAABJRU5ErkJggg==");
// The word count that ends the probe early, and also how many words the OK message quotes.
constexpr int kFirstWords = 12;

// The text is split on runs of whitespace with empty pieces dropped: "  two   words " counts 2.
int wordCount(const QString& text) {
    return static_cast<int>(
        text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size());
}

} // namespace

UpstreamCheck::UpstreamCheck(Upstream& upstream, QObject* parent)
    : QObject(parent)
    , m_upstream(upstream) {}

void UpstreamCheck::start() {
    // The request body uses only the prompt and the image. With an empty history nothing is
    // replayed and no previous answer is named.
    const ConversationTurn question{QStringLiteral("check"),
                                    {},
                                    1,
                                    QStringLiteral("What colour is this image? Answer in a few words."),
                                    kTinyPng,
                                    {},
                                    {}};
    // The clock starts before the request is sent, so the first-token time includes connecting and
    // any model loading.
    m_clock.start();
    m_call = m_upstream.start({}, question, this);
    connect(m_call, &UpstreamCall::delta, this, &UpstreamCheck::onDelta);
    connect(m_call, &UpstreamCall::finished, this, &UpstreamCheck::succeed);
    connect(m_call, &UpstreamCall::failed, this, [this](const UpstreamFailure& failure) {
        if (m_over)
            return;
        m_over = true;
        emit done(false, diagnose(failure, m_upstream.settings().model, m_upstream.endpoint().toString()));
    });
}

void UpstreamCheck::onDelta(const QString& text) {
    if (m_firstTokenMs < 0)
        m_firstTokenMs = m_clock.elapsed();
    m_text += text;
    // An early success leaves the stream open until succeed's deleteLater destroys the call, whose
    // destructor aborts the reply.
    if (wordCount(m_text) >= kFirstWords)
        succeed(); // enough to show the model works
}

void UpstreamCheck::succeed() {
    if (m_over)
        return;
    m_over = true;
    // deleteLater, not delete, because succeed can run inside the call's own finished or delta
    // signal.
    if (m_call)
        m_call->deleteLater();
    // A finished stream that never produced text counts as a failure.
    if (m_firstTokenMs < 0)
        return emit done(false, QStringLiteral("the model %1 at %2 answered, but with no text")
                                    .arg(m_upstream.settings().model, m_upstream.endpoint().toString()));
    // simplified collapses whitespace to single spaces, so splitting on one space gives the words;
    // mid keeps the first twelve.
    const QStringList words = m_text.simplified().split(u' ');
    // The time has two decimals: 1234 ms shows as "1.23".
    emit done(true, QStringLiteral("OK: %1 answered “%2” (first token after %3 s)")
                        .arg(m_upstream.settings().model, words.mid(0, kFirstWords).join(u' '))
                        .arg(m_firstTokenMs / 1000.0, 0, 'f', 2));
}

QString UpstreamCheck::diagnose(const UpstreamFailure& failure, const QString& model,
                                const QString& endpoint) {
    static const QRegularExpression imageWords(QStringLiteral("image|vision|multimodal|mmproj|image_url"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression modelWords(QStringLiteral("model.*(not found|does not exist|unknown)"),
                                               QRegularExpression::CaseInsensitiveOption);
    const int status = failure.upstreamStatus;
    const QString said =
        failure.message.isEmpty() ? QString() : QStringLiteral(" It said: %1").arg(failure.message);
    // Checked before the status, because a timeout after the stream began carries status 200.
    if (failure.timedOut)
        return QStringLiteral("no answer: %1 stayed silent (%2). Is the model still loading?")
            .arg(endpoint, failure.message);
    if (status == 0)
        return QStringLiteral("unreachable: nothing answers at %1 (%2). Is the model server running?")
            .arg(endpoint, failure.message);
    if (status == 401 || status == 403)
        return QStringLiteral("the API key was refused (%1). Check the key the relay sends (keyring or "
                              "environment variable).%2")
            .arg(status)
            .arg(said);
    // The model check comes before the image check, so a message that names both is reported as an
    // unknown model.
    if (status == 404 || modelWords.match(failure.message).hasMatch())
        return QStringLiteral("unknown model: %1 has no model “%2” (%3).%4")
            .arg(endpoint, model)
            .arg(status)
            .arg(said);
    if (imageWords.match(failure.message).hasMatch())
        return QStringLiteral("the model “%1” does not take image input; choose a vision model (%2).%3")
            .arg(model)
            .arg(status)
            .arg(said);
    // A 429 gets this text only when its message matched neither the model nor the image words.
    if (status == 429)
        return QStringLiteral("rate limited or out of quota (429).%1").arg(said);
    return QStringLiteral("the upstream failed (%1).%2").arg(status).arg(said);
}

} // namespace wexo::relay
