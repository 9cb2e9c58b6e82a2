#pragma once

#include "ConversationTurn.h"
#include "UpstreamKind.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

namespace wexo::relay {

class UpstreamCall;

// A streaming model service (Ollama, llama.cpp's server, a hosted API) that answers in place of
// the built-in answer. baseUrl is the API root, usually ending in /v1; requests go to
// baseUrl + "/chat/completions" or "/responses". The key, when there is one, goes only into the
// request's Authorization header.
class Upstream {
public:
    struct Settings {
        QUrl baseUrl;
        UpstreamKind kind = UpstreamKind::ChatCompletions;
        QString model;
        QString apiKey;
        int contextTokens = 8192;
        int idleTimeoutMs = 50000; // below the app's 60-second timeout, so the relay speaks first
    };

    explicit Upstream(Settings settings);

    QUrl endpoint() const { return m_endpoint; }
    // Whether the request after this history names the upstream's previous answer instead of
    // replaying the conversation (Responses API, unless the service keeps no conversations).
    bool namesPrevious(const QList<ConversationTurn>& history) const;
    // The service keeps no conversations (a local Responses endpoint): replay from now on.
    void setStateless() { m_stateless = true; }
    const Settings& settings() const { return m_settings; }

    // The request body for the new question after the earlier turns (oldest first).
    QByteArray requestBody(const QList<ConversationTurn>& history, const ConversationTurn& question) const;
    // Sends it; the call is a child of parent.
    UpstreamCall* start(const QList<ConversationTurn>& history, const ConversationTurn& question,
                        QObject* parent);

private:
    Settings m_settings;
    QUrl m_endpoint;
    bool m_stateless = false;
    QNetworkAccessManager m_network;
};

} // namespace wexo::relay
