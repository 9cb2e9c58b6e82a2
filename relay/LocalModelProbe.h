#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace wexo::relay {

// Looks for a model server on this machine's usual loopback ports (Ollama 11434, llama.cpp's
// server 8080; the environment variable WEXO_RELAY_LOCAL_PORTS, a comma-separated list, replaces
// them) by asking each for its models (GET /v1/models, which both serve). The first that lists
// one wins; among its models one whose name marks it as a vision model is preferred.
class LocalModelProbe {
public:
    struct Found {
        QUrl baseUrl; // http://127.0.0.1:PORT/v1
        QString model;
    };

    static QList<quint16> ports();
    // Blocks for at most timeoutMs per port.
    static std::optional<Found> find(const QList<quint16>& ports, int timeoutMs = 1500);
    // The model to use from a /v1/models answer, or empty.
    static QString pickModel(const QByteArray& modelsJson);
};

} // namespace wexo::relay
