/*
 * Turns the relay's conversation turns into one streaming request for an OpenAI-style service and
 * posts it. The request uses either the chat completions shape ("messages") or the Responses shape
 * ("input"). Each replayed turn becomes a user message (its prompt, plus its image as a PNG data
 * URL) followed by an assistant message with its output; ReplayHistory::select chooses which
 * earlier turns fit in contextTokens. For Responses, when the last turn has an upstream id and
 * setStateless has not been called, the body names that id instead of replaying. start hands the
 * reply to an UpstreamCall, which reads it.
 */
#include "Upstream.h"

#include "ReplayHistory.h"
#include "UpstreamCall.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

namespace wexo::relay {

namespace {

// The Base64 is labelled as PNG whatever it actually holds.
QString dataUrl(const QString& base64Png) {
    return QStringLiteral("data:image/png;base64,") + base64Png;
}

QJsonObject chatUserMessage(const ConversationTurn& turn) {
    QJsonArray content{
        QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), turn.prompt}}};
    // A turn whose image is empty sends its text part only, so a replayed turn whose image has
    // been released goes as text.
    if (!turn.image.isEmpty())
        content.append(QJsonObject{
            {QStringLiteral("type"), QStringLiteral("image_url")},
            {QStringLiteral("image_url"), QJsonObject{{QStringLiteral("url"), dataUrl(turn.image)}}}});
    return {{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), content}};
}

// Same message as chatUserMessage, but in the Responses part types: here "image_url" is a plain
// string, not an object holding "url".
QJsonObject responsesUserMessage(const ConversationTurn& turn) {
    QJsonArray content{QJsonObject{{QStringLiteral("type"), QStringLiteral("input_text")},
                                   {QStringLiteral("text"), turn.prompt}}};
    if (!turn.image.isEmpty())
        content.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("input_image")},
                                   {QStringLiteral("image_url"), dataUrl(turn.image)}});
    return {{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), content}};
}

// Both API shapes accept the answer as one plain string of content.
QJsonObject assistantMessage(const ConversationTurn& turn) {
    return {{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), turn.output}};
}

} // namespace

Upstream::Upstream(Settings settings)
    : m_settings(std::move(settings)) {
    m_endpoint = m_settings.baseUrl;
    // Trailing slashes are trimmed so the suffix is not doubled: a path of "/v1/" becomes
    // "/v1/chat/completions". Host, port and query are kept as given.
    QString path = m_endpoint.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    m_endpoint.setPath(path + (m_settings.kind == UpstreamKind::Responses
                                   ? QStringLiteral("/responses")
                                   : QStringLiteral("/chat/completions")));
    // Redirects are not followed, so a 3xx answer reaches UpstreamCall as a non-200 status and
    // ends the call as a failure.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

// Any unmet condition means replay. Examples: an empty history, or a last turn without an upstream
// id (answered through chat completions or before the service kept state).
bool Upstream::namesPrevious(const QList<ConversationTurn>& history) const {
    return m_settings.kind == UpstreamKind::Responses && !m_stateless && !history.isEmpty() &&
           !history.last().upstreamId.isEmpty();
}

QByteArray Upstream::requestBody(const QList<ConversationTurn>& history,
                                 const ConversationTurn& question) const {
    QJsonObject body{{QStringLiteral("model"), m_settings.model}, {QStringLiteral("stream"), true}};
    if (m_settings.kind == UpstreamKind::Responses) {
        QJsonArray input;
        // The service keeps its own conversation: name its last answer instead of replaying.
        if (namesPrevious(history)) {
            // Only the last answer is named and no earlier turn is sent, so the service must still
            // hold that conversation.
            body.insert(QStringLiteral("previous_response_id"), history.last().upstreamId);
        } else {
            for (const ConversationTurn& turn :
                 ReplayHistory::select(history, question, m_settings.contextTokens)) {
                input.append(responsesUserMessage(turn));
                input.append(assistantMessage(turn));
            }
        }
        // The new question always goes last, after any replayed pairs.
        input.append(responsesUserMessage(question));
        body.insert(QStringLiteral("input"), input);
    } else {
        QJsonArray messages;
        for (const ConversationTurn& turn :
             ReplayHistory::select(history, question, m_settings.contextTokens)) {
            messages.append(chatUserMessage(turn));
            messages.append(assistantMessage(turn));
        }
        messages.append(chatUserMessage(question));
        body.insert(QStringLiteral("messages"), messages);
        // Token counts come only when asked for, in a last piece without choices.
        body.insert(QStringLiteral("stream_options"), QJsonObject{{QStringLiteral("include_usage"), true}});
    }
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

UpstreamCall* Upstream::start(const QList<ConversationTurn>& history, const ConversationTurn& question,
                              QObject* parent) {
    QNetworkRequest request(m_endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "text/event-stream");
    if (!m_settings.apiKey.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_settings.apiKey.toUtf8());
    // UpstreamCall reparents the reply. The key is passed along so that failure messages quoting
    // it can be masked.
    return new UpstreamCall(m_network.post(request, requestBody(history, question)), m_settings.kind,
                            m_settings.apiKey, m_settings.idleTimeoutMs, parent);
}

} // namespace wexo::relay
