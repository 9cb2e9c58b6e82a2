#pragma once

#include "HttpServer.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

namespace wexo::test {

// A local model server as the relay finds it, speaking Ollama's or llama.cpp's server's wire
// format: Ollama lists its models at GET /api/tags and tells what each takes at POST /api/show
// ("capabilities"); llama.cpp's server has one model at GET /v1/models and tells at GET /props
// ("modalities"), answering 503 while it loads. Both answer POST /v1/chat/completions with a
// streamed answer, and POST /v1/responses with a streamed Responses answer, keeping no
// conversations as local servers do: a request naming previous_response_id is refused (400).
// Records the requests as "METHOD /path".
class ModelServerStandIn : public QObject {
    Q_OBJECT
public:
    enum class Flavor { Ollama, LlamaCpp };

    explicit ModelServerStandIn(Flavor flavor, QObject* parent = nullptr);

    // port 0: any free one.
    bool listen(quint16 port = 0);
    quint16 port() const { return m_http.port(); }
    QUrl baseUrl() const;

    void addModel(const QString& name, bool vision);
    void setLoading(bool loading) { m_loading = loading; }
    void setAnswer(const QString& text) { m_answer = text; }

    const QStringList& requests() const { return m_requests; }
    // The Responses answers are "Answer N", N the number of user messages in the request.
    // The models named by the chat completion requests, in order.
    const QStringList& askedModels() const { return m_askedModels; }

private:
    struct Model {
        QString name;
        bool vision;
    };

    void addRoute(const QByteArray& method, const QString& path,
                  const std::function<void(const relay::HttpRequest&, relay::HttpResponse*)>& handler);
    void chat(const relay::HttpRequest& request, relay::HttpResponse* response);
    void responses(const relay::HttpRequest& request, relay::HttpResponse* response);

    Flavor m_flavor;
    relay::HttpServer m_http;
    QList<Model> m_models;
    bool m_loading = false;
    QString m_answer = QStringLiteral("An answer");
    QStringList m_requests;
    QStringList m_askedModels;
    int m_responses = 0;
};

} // namespace wexo::test
