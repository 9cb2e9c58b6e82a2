/*
 * Finds a local model server with a vision model by walking the ports in order, one HTTP request
 * in flight at a time. probePort asks /api/tags. If that yields a model list, askOllama checks
 * each model at /api/show. Otherwise it tries /v1/models and lets askLlamaCpp decide at /props.
 * Each reply's callback starts the next step, and the first vision model found fills
 * m_result.found and ends the walk through finish, which emits done. Text-only models and servers
 * answering 503 are collected in m_result for explanation. find runs a whole probe synchronously
 * in a local event loop.
 */
#include "LocalModelProbe.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>

namespace wexo::relay {

namespace {

// Takes data[].id from an OpenAI-style model list, skipping entries without a non-empty id.
// Anything that is not such a list yields an empty result.
QStringList modelIds(const QJsonValue& modelsAnswer) {
    QStringList ids;
    for (const QJsonValue& model : modelsAnswer[u"data"].toArray())
        if (const QString id = model[u"id"].toString(); !id.isEmpty())
            ids.append(id);
    return ids;
}

} // namespace

LocalModelProbe::LocalModelProbe(QList<quint16> ports, int timeoutMs, QObject* parent)
    : QObject(parent)
    , m_ports(std::move(ports))
    , m_timeoutMs(timeoutMs) {}

// Example: "8080, x,0,70000,1234" gives [8080, 1234]. If every entry is invalid the list is empty,
// and a probe over it finishes at once with nothing found.
QList<quint16> LocalModelProbe::ports() {
    const QString configured = qEnvironmentVariable("WEXO_RELAY_LOCAL_PORTS");
    if (configured.isEmpty())
        return {11434, 8080};
    QList<quint16> ports;
    for (const QString& part : configured.split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint port = part.trimmed().toUInt(&ok);
        if (ok && port > 0 && port <= 65535)
            ports.append(static_cast<quint16>(port));
    }
    return ports;
}

// Matching is case-insensitive. For example, "qwen2.5vl:7b" and "llava:13b" match, while "vl"
// followed by another letter does not.
bool LocalModelProbe::looksLikeVision(const QString& name) {
    static const QRegularExpression vision(
        QStringLiteral("llava|vision|vl\\b|vl[-:.]|moondream|minicpm-v|gemma3|pixtral|mmproj"),
        QRegularExpression::CaseInsensitiveOption);
    return vision.match(name).hasMatch();
}

// The first matching id in list order wins. Unparseable JSON gives an empty object and therefore
// an empty answer.
QString LocalModelProbe::pickModel(const QByteArray& modelsJson) {
    for (const QString& id : modelIds(QJsonDocument::fromJson(modelsJson).object()))
        if (looksLikeVision(id))
            return id;
    return {};
}

// The text is also empty when nothing is found but no server reported loading or text-only models.
// The two paragraphs can both appear.
QString LocalModelProbe::Result::explanation() const {
    if (found)
        return {};
    QString words;
    if (!loading.isEmpty())
        words +=
            QStringLiteral("The model server at %1 is still loading its model; ask again in a moment.\n\n")
                .arg(loading.join(QStringLiteral(", ")));
    if (!textOnly.isEmpty())
        words +=
            QStringLiteral("The local model server has no model that takes images, and every question "
                           "carries a screenshot (found: %1). Get one with `ollama pull qwen2.5vl` (or "
                           "`ollama pull llava`), or start llama.cpp's `llama-server` with a vision model "
                           "and its mmproj file.\n\n")
                .arg(textOnly.join(QStringLiteral(", ")));
    return words;
}

LocalModelProbe::Result LocalModelProbe::find(const QList<quint16>& ports, int timeoutMs) {
    LocalModelProbe probe(ports, timeoutMs);
    QEventLoop loop;
    QObject::connect(&probe, &LocalModelProbe::done, &loop, &QEventLoop::quit);
    probe.start();
    // With an empty port list, start reaches finish and emits done before the loop runs. Entering
    // exec then would wait forever, hence the flag.
    if (!probe.m_finished)
        loop.exec();
    return probe.result();
}

void LocalModelProbe::start() {
    // Clearing the result and the flag lets the same probe be started again.
    m_result = {};
    m_finished = false;
    probePort(0);
}

QString LocalModelProbe::root(int index) const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_ports[index]);
}

void LocalModelProbe::finish() {
    m_finished = true;
    emit done();
}

void LocalModelProbe::request(const QString& url, const QByteArray* body, Answer answer) {
    QNetworkRequest request{QUrl(url)};
    // The transfer timeout applies to each request separately, so one probe can take several
    // timeouts in total.
    request.setTransferTimeout(m_timeoutMs);
    QNetworkReply* reply;
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        reply = m_network.post(request, *body);
    } else {
        reply = m_network.get(request);
    }
    // Parenting the reply to the probe ensures that any reply still pending is destroyed along
    // with the probe.
    reply->setParent(this);
    connect(reply, &QNetworkReply::finished, this, [reply, answer = std::move(answer)] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A network failure gives status 0, and a body that is not a JSON object becomes a null
        // value. Indexing a null value yields undefined, so the callbacks' checks simply fail on
        // it.
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
        answer(status, document.isObject() ? QJsonValue(document.object()) : QJsonValue());
    });
}

void LocalModelProbe::probePort(int index) {
    // Ends the walk once a model is found or every port has been tried.
    if (m_result.found || index >= m_ports.size())
        return finish();
    const QString host = QStringLiteral("127.0.0.1:%1").arg(m_ports[index]);
    request(root(index) + QStringLiteral("/api/tags"), nullptr,
            [this, index, host](int status, const QJsonValue& tags) {
                // A 503 from /api/tags marks the server as loading and moves on without asking
                // /v1/models.
                if (status == 503) {
                    m_result.loading.append(host);
                    return probePort(index + 1);
                }
                // A 200 with a models array is treated as Ollama. An empty array goes straight to
                // the next port through askOllama.
                if (status == 200 && tags[u"models"].isArray()) {
                    QStringList names;
                    for (const QJsonValue& model : tags[u"models"].toArray())
                        if (const QString name = model[u"name"].toString(); !name.isEmpty())
                            names.append(name);
                    return askOllama(index, names, 0);
                }
                request(root(index) + QStringLiteral("/v1/models"), nullptr,
                        [this, index, host](int status, const QJsonValue& models) {
                            // A 503 here is also recorded as loading, and since it yields no ids
                            // the walk moves to the next port.
                            if (status == 503)
                                m_result.loading.append(host);
                            const QStringList ids = status == 200 ? modelIds(models) : QStringList();
                            if (ids.isEmpty())
                                return probePort(index + 1);
                            askLlamaCpp(index, ids);
                        });
            });
}

// Models are checked one at a time, each with its own /api/show request, until one takes images or
// the list runs out.
void LocalModelProbe::askOllama(int index, const QStringList& names, int next) {
    if (next >= names.size())
        return probePort(index + 1);
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("model"), names[next]}}).toJson(QJsonDocument::Compact);
    request(root(index) + QStringLiteral("/api/show"), &body,
            [this, index, names, next](int status, const QJsonValue& show) {
                const QJsonValue capabilities = show[u"capabilities"];
                // Ollama before capabilities were reported: the name is all there is to go by.
                const bool vision = status == 200 && capabilities.isArray()
                                        ? capabilities.toArray().contains(QStringLiteral("vision"))
                                        : looksLikeVision(names[next]);
                if (vision) {
                    m_result.found = Found{QUrl(root(index) + QStringLiteral("/v1")), names[next]};
                    return finish();
                }
                // A text-only model is recorded for explanation before the next name is tried.
                m_result.textOnly.append(names[next]);
                askOllama(index, names, next + 1);
            });
}

// A single /props request serves every id. When it reports modalities, the same verdict applies to
// all ids, so either the first id is taken or all are recorded as text-only. Otherwise each id is
// judged by its name.
void LocalModelProbe::askLlamaCpp(int index, const QStringList& ids) {
    request(root(index) + QStringLiteral("/props"), nullptr,
            [this, index, ids](int status, const QJsonValue& props) {
                const QJsonValue modalities = props[u"modalities"];
                for (const QString& id : ids) {
                    const bool vision = status == 200 && modalities.isObject()
                                            ? modalities[u"vision"].toBool()
                                            : looksLikeVision(id);
                    if (vision) {
                        m_result.found = Found{QUrl(root(index) + QStringLiteral("/v1")), id};
                        return finish();
                    }
                    m_result.textOnly.append(id);
                }
                probePort(index + 1);
            });
}

} // namespace wexo::relay
