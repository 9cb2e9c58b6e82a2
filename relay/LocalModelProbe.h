#pragma once

#include <QJsonValue>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace wexo::relay {

// Looks for a model server on this machine's usual loopback ports (Ollama 11434, llama.cpp's
// server 8080; the environment variable WEXO_RELAY_LOCAL_PORTS, a comma-separated list, replaces
// them) and a model there that takes images, since every question carries a screenshot. Ollama
// lists its models at /api/tags and tells what each takes at /api/show ("capabilities");
// llama.cpp's server lists its model at /v1/models and tells at /props ("modalities"). Other
// servers are judged by their models' names. The first vision model in port order wins.
class LocalModelProbe : public QObject {
    Q_OBJECT
public:
    struct Found {
        QUrl baseUrl; // http://127.0.0.1:PORT/v1
        QString model;
    };

    struct Result {
        std::optional<Found> found;
        QStringList textOnly; // models seen that take no images
        QStringList loading;  // servers (host:port) still loading their model
        // Why there is no model to use and what to do, in words; empty when one was found.
        QString explanation() const;
    };

    // timeoutMs: for each request.
    explicit LocalModelProbe(QList<quint16> ports, int timeoutMs = 1500, QObject* parent = nullptr);

    void start();
    const Result& result() const { return m_result; }

    static QList<quint16> ports();
    // Runs a probe to its end in a local event loop.
    static Result find(const QList<quint16>& ports, int timeoutMs = 1500);
    // Whether a model's name marks it as one that takes images.
    static bool looksLikeVision(const QString& name);
    // The vision model to use from a /v1/models answer, judged by name, or empty.
    static QString pickModel(const QByteArray& modelsJson);

signals:
    void done();

private:
    using Answer = std::function<void(int status, const QJsonValue& body)>;

    void probePort(int index);
    void askOllama(int index, const QStringList& names, int next);
    void askLlamaCpp(int index, const QStringList& ids);
    void request(const QString& url, const QByteArray* body, Answer answer);
    QString root(int index) const;
    void finish();

    QList<quint16> m_ports;
    int m_timeoutMs;
    QNetworkAccessManager m_network;
    Result m_result;
    bool m_finished = false;
};

} // namespace wexo::relay
