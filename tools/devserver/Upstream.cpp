/*
 * Builds streaming chat-completions requests. The constructor fixes the endpoint once. start turns
 * the earlier turns and the new question into a messages array, posts it through the one network
 * manager and hands the reply to an UpstreamCall, which reads the stream.
 */
#include "Upstream.h"

#include "UpstreamCall.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

namespace wexo::devserver {

namespace {

// The text part comes first; a non-empty image follows as a PNG data URL, so turn.image must
// already be base64 text.
QJsonObject userMessage(const ConversationTurn& turn) {
    QJsonArray content{
        QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), turn.prompt}}};
    if (!turn.image.isEmpty())
        content.append(QJsonObject{
            {QStringLiteral("type"), QStringLiteral("image_url")},
            {QStringLiteral("image_url"),
             QJsonObject{{QStringLiteral("url"), QStringLiteral("data:image/png;base64,") + turn.image}}}});
    return {{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), content}};
}

} // namespace

Upstream::Upstream(const QUrl& baseUrl, const QString& model, const QString& apiKey)
    : m_model(model)
    , m_apiKey(apiKey.toUtf8()) {
    m_endpoint = baseUrl;
    // Trailing slashes are trimmed, so a root path of /v1/ gives /v1/chat/completions and not
    // /v1//chat/completions.
    QString path = baseUrl.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    m_endpoint.setPath(path + QStringLiteral("/chat/completions"));
    // Redirects are not followed: a 3xx answer comes back as the reply, and UpstreamCall reports
    // it as failed because its status is not 200.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QUrl Upstream::endpoint() const {
    return m_endpoint;
}

UpstreamCall* Upstream::start(const QList<ConversationTurn>& history, const ConversationTurn& question,
                              QObject* parent) {
    QJsonArray messages;
    // Each earlier turn becomes a user message followed by an assistant message holding that
    // turn's output, oldest first.
    for (const ConversationTurn& turn : history) {
        messages.append(userMessage(turn));
        messages.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                    {QStringLiteral("content"), turn.output}});
    }
    messages.append(userMessage(question));
    const QJsonObject body{{QStringLiteral("model"), m_model},
                           {QStringLiteral("stream"), true},
                           {QStringLiteral("messages"), messages}};

    QNetworkRequest request(m_endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "text/event-stream");
    if (!m_apiKey.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_apiKey);
    return new UpstreamCall(m_network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)),
                            parent);
}

} // namespace wexo::devserver
