/*
 * Stands in for a local model server on a real HTTP port, answering as the Ollama flavor or the
 * LlamaCpp flavor. The constructor registers the routes, and each goes through addRoute: it
 * records "METHOD /path", then refuses with 503 while loading, or runs the handler. The models,
 * the loading flag and the answer text are read when each request comes in, so setters called
 * between requests change what later requests see. chat and responses write their answers as
 * server-sent events on a streamed response.
 */
#include "ModelServerStandIn.h"

#include "HttpResponse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace wexo::test {

using relay::HttpRequest;
using relay::HttpResponse;

// The routes depend on the flavor given here. The shared chat, Responses and /v1/models routes
// come first, then the flavor's own routes.
ModelServerStandIn::ModelServerStandIn(Flavor flavor, QObject* parent)
    : QObject(parent)
    , m_flavor(flavor) {
    addRoute("POST", QStringLiteral("/v1/chat/completions"),
             [this](const HttpRequest& request, HttpResponse* response) { chat(request, response); });
    addRoute("POST", QStringLiteral("/v1/responses"),
             [this](const HttpRequest& request, HttpResponse* response) { responses(request, response); });
    // Lists every added model in order, with a fixed "created" value and an "owned_by" that
    // differs by flavor.
    addRoute("GET", QStringLiteral("/v1/models"), [this](const HttpRequest&, HttpResponse* response) {
        QJsonArray data;
        for (const Model& model : m_models)
            data.append(QJsonObject{{QStringLiteral("id"), model.name},
                                    {QStringLiteral("object"), QStringLiteral("model")},
                                    {QStringLiteral("created"), 1700000000},
                                    {QStringLiteral("owned_by"), m_flavor == Flavor::Ollama
                                                                     ? QStringLiteral("library")
                                                                     : QStringLiteral("llamacpp")}});
        response->sendJson(
            200, {{QStringLiteral("object"), QStringLiteral("list")}, {QStringLiteral("data"), data}});
    });
    // Only the Ollama flavor has /api/tags and /api/show; the LlamaCpp flavor gets /props and
    // /health instead.
    if (m_flavor == Flavor::Ollama) {
        // Lists each model with the same fixed date, size, digest and details; only the name
        // differs.
        addRoute("GET", QStringLiteral("/api/tags"), [this](const HttpRequest&, HttpResponse* response) {
            QJsonArray models;
            for (const Model& model : m_models)
                models.append(QJsonObject{
                    {QStringLiteral("name"), model.name},
                    {QStringLiteral("model"), model.name},
                    {QStringLiteral("modified_at"), QStringLiteral("2025-05-01T10:00:00.000000000Z")},
                    {QStringLiteral("size"), qint64(4683087332)},
                    {QStringLiteral("digest"), QStringLiteral("a1b2c3")},
                    {QStringLiteral("details"),
                     QJsonObject{{QStringLiteral("format"), QStringLiteral("gguf")},
                                 {QStringLiteral("family"), QStringLiteral("llama")}}}});
            response->sendJson(200, {{QStringLiteral("models"), models}});
        });
        // Looks the model up by the "model" field of the JSON body. A missing body, a non-object
        // body or a missing field gives an empty name, which matches no model unless one was added
        // with an empty name. The first model with the name answers; if none matches, a 404 names
        // the model asked for.
        addRoute(
            "POST", QStringLiteral("/api/show"), [this](const HttpRequest& request, HttpResponse* response) {
                const QString name =
                    request.jsonObject().value_or(QJsonObject()).value(QStringLiteral("model")).toString();
                for (const Model& model : m_models) {
                    if (model.name != name)
                        continue;
                    // Every model reports "completion", and a vision model also reports "vision";
                    // these capabilities are what the relay's probe reads.
                    QJsonArray capabilities{QStringLiteral("completion")};
                    if (model.vision)
                        capabilities.append(QStringLiteral("vision"));
                    return response->sendJson(
                        200,
                        {{QStringLiteral("modelfile"), QString()},
                         {QStringLiteral("template"), QStringLiteral("{{ .Prompt }}")},
                         {QStringLiteral("details"),
                          QJsonObject{{QStringLiteral("format"), QStringLiteral("gguf")}}},
                         {QStringLiteral("model_info"),
                          QJsonObject{{QStringLiteral("general.architecture"), QStringLiteral("llama")}}},
                         {QStringLiteral("capabilities"), capabilities}});
                }
                response->sendJson(
                    404, {{QStringLiteral("error"), QStringLiteral("model '%1' not found").arg(name)}});
            });
    } else {
        // Describes only the first added model. An empty list gives vision false and a model_path
        // of just "/models/"; models after the first never show here.
        addRoute("GET", QStringLiteral("/props"), [this](const HttpRequest&, HttpResponse* response) {
            const bool vision = !m_models.isEmpty() && m_models.first().vision;
            response->sendJson(
                200, {{QStringLiteral("default_generation_settings"),
                       QJsonObject{{QStringLiteral("n_ctx"), 8192}}},
                      {QStringLiteral("total_slots"), 1},
                      {QStringLiteral("model_path"),
                       QStringLiteral("/models/") + (m_models.isEmpty() ? QString() : m_models.first().name)},
                      {QStringLiteral("modalities"),
                       QJsonObject{{QStringLiteral("vision"), vision}, {QStringLiteral("audio"), false}}},
                      {QStringLiteral("build_info"), QStringLiteral("b5000-stand-in")}});
        });
        // Always reports ok, except that addRoute answers 503 first while loading.
        addRoute("GET", QStringLiteral("/health"), [](const HttpRequest&, HttpResponse* response) {
            response->sendJson(200, {{QStringLiteral("status"), QStringLiteral("ok")}});
        });
    }
}

// Each route is recorded before the loading check, so requests refused with 503 still appear in
// requests(). Only the method and path are recorded, never a query or body. While loading, the
// handler does not run and the error body is the same for every route.
void ModelServerStandIn::addRoute(const QByteArray& method, const QString& path,
                                  const std::function<void(const HttpRequest&, HttpResponse*)>& handler) {
    m_http.route(method, path, [this, handler](const HttpRequest& request, HttpResponse* response) {
        m_requests.append(QString::fromLatin1(request.method) + u' ' + request.path);
        if (m_loading)
            return response->sendJson(
                503, {{QStringLiteral("error"),
                       QJsonObject{{QStringLiteral("code"), 503},
                                   {QStringLiteral("message"), QStringLiteral("Loading model")},
                                   {QStringLiteral("type"), QStringLiteral("unavailable_error")}}}});
        handler(request, response);
    });
}

bool ModelServerStandIn::listen(quint16 port) {
    return m_http.listen(port);
}

QUrl ModelServerStandIn::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(port()));
}

// Order is kept and duplicate names are allowed; /props uses only the first model, and /api/show
// answers with the first model of a name.
void ModelServerStandIn::addModel(const QString& name, bool vision) {
    m_models.append({name, vision});
}

// Records the requested model, empty if the body names none, then streams three events. First
// comes a chunk with the assistant role and the whole answer, then a chunk with an empty delta and
// finish_reason "stop", then the "[DONE]" marker. The chunk lambda holds model by reference and is
// used only within this call.
void ModelServerStandIn::chat(const HttpRequest& request, HttpResponse* response) {
    const QString model =
        request.jsonObject().value_or(QJsonObject()).value(QStringLiteral("model")).toString();
    m_askedModels.append(model);
    response->beginStream(200, "text/event-stream");
    const auto chunk = [&model](const QJsonObject& delta, const QJsonValue& finishReason) {
        const QJsonObject event{{QStringLiteral("id"), QStringLiteral("chatcmpl-1")},
                                {QStringLiteral("object"), QStringLiteral("chat.completion.chunk")},
                                {QStringLiteral("created"), 1700000000},
                                {QStringLiteral("model"), model},
                                {QStringLiteral("choices"),
                                 QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                                        {QStringLiteral("delta"), delta},
                                                        {QStringLiteral("finish_reason"), finishReason}}}}};
        // Each event is one "data: " line of compact JSON followed by a blank line.
        return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
    };
    response->writeChunk(
        chunk({{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), m_answer}},
              QJsonValue::Null));
    response->writeChunk(chunk({}, QStringLiteral("stop")));
    response->writeChunk("data: [DONE]\n\n");
    response->endStream();
}

// A body with previous_response_id is refused with 400 before an id is used, so ids count only
// accepted requests: resp_standin_1, resp_standin_2, and so on.
void ModelServerStandIn::responses(const HttpRequest& request, HttpResponse* response) {
    const QJsonObject body = request.jsonObject().value_or(QJsonObject());
    if (body.contains(QStringLiteral("previous_response_id")))
        return response->sendJson(
            400, {{QStringLiteral("error"),
                   QJsonObject{
                       {QStringLiteral("message"), QStringLiteral("previous_response_id is not supported")},
                       {QStringLiteral("type"), QStringLiteral("invalid_request_error")},
                       {QStringLiteral("param"), QStringLiteral("previous_response_id")}}}});
    int questions = 0;
    // Counts the user messages in "input". An entry that is not an object has no role and adds 0,
    // and the bool comparison adds 0 or 1. Two user messages and one assistant message give
    // "Answer 2", with usage 20 input tokens and 22 in total.
    for (const QJsonValue& message : body.value(QStringLiteral("input")).toArray())
        questions += message[u"role"].toString() == QLatin1String("user");
    const QString id = QStringLiteral("resp_standin_%1").arg(++m_responses);
    const QString text = QStringLiteral("Answer %1").arg(questions);
    response->beginStream(200, "text/event-stream");
    // Puts the event type into the JSON as "type" and also writes it on the "event:" line ahead of
    // the data.
    const auto event = [response](const QString& type, QJsonObject fields) {
        fields.insert(QStringLiteral("type"), type);
        response->writeChunk("event: " + type.toUtf8() +
                             "\ndata: " + QJsonDocument(fields).toJson(QJsonDocument::Compact) + "\n\n");
    };
    // Events go in the order created, one text delta, completed; the completed event carries the
    // same id as the created one.
    event(QStringLiteral("response.created"),
          {{QStringLiteral("response"),
            QJsonObject{{QStringLiteral("id"), id},
                        {QStringLiteral("status"), QStringLiteral("in_progress")}}}});
    event(QStringLiteral("response.output_text.delta"), {{QStringLiteral("output_index"), 0},
                                                         {QStringLiteral("content_index"), 0},
                                                         {QStringLiteral("delta"), text}});
    event(QStringLiteral("response.completed"),
          {{QStringLiteral("response"),
            QJsonObject{{QStringLiteral("id"), id},
                        {QStringLiteral("status"), QStringLiteral("completed")},
                        {QStringLiteral("usage"),
                         QJsonObject{{QStringLiteral("input_tokens"), 10 * questions},
                                     {QStringLiteral("output_tokens"), 2},
                                     {QStringLiteral("total_tokens"), 10 * questions + 2}}}}}});
    response->endStream();
}

} // namespace wexo::test
