#pragma once

#include "ConversationTurn.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

namespace wexo::devserver {

class UpstreamCall;

// A streaming chat-completions service (llama.cpp's server, Ollama, ...) that answers in place
// of the built-in answer. baseUrl is the API root ending in /v1; requests go to
// baseUrl + "/chat/completions". The key, when there is one, goes only into the request's
// Authorization header.
class Upstream {
public:
    Upstream(const QUrl& baseUrl, const QString& model, const QString& apiKey);

    QUrl endpoint() const;
    const QString& model() const { return m_model; }

    // Sends the earlier turns (oldest first) and the new question. The call is a child of parent.
    UpstreamCall* start(const QList<ConversationTurn>& history, const ConversationTurn& question,
                        QObject* parent);

private:
    QUrl m_endpoint;
    QString m_model;
    QByteArray m_apiKey;
    QNetworkAccessManager m_network;
};

} // namespace wexo::devserver
