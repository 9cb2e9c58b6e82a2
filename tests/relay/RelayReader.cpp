#include "RelayReader.h"

#include "RelayHarness.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace wexo::test {

RelayReader::RelayReader(QNetworkReply* reply)
    : QObject(reply)
    , m_reply(reply) {
    connect(reply, &QNetworkReply::readyRead, this, &RelayReader::read);
    connect(reply, &QNetworkReply::finished, this, [this] {
        read();
        if (const auto last = m_splitter.finish())
            m_decodeErrors.append(QStringLiteral("unterminated last line: ") + QString::fromUtf8(*last));
    });
}

void RelayReader::read() {
    const bool finished = m_reply->isFinished();
    for (const QByteArray& line : m_splitter.feed(m_reply->readAll())) {
        auto decoded = StreamEvent::decode(line);
        if (const auto* error = std::get_if<QString>(&decoded)) {
            m_decodeErrors.append(*error);
            continue;
        }
        const StreamEvent& event = std::get<StreamEvent>(decoded);
        if (event.type == QLatin1String("response.output_text.delta") && deltas().isEmpty())
            m_firstDeltaBeforeEnd = !finished;
        m_events.append(event);
    }
}

bool RelayReader::waitForFinished(int timeoutMs) const {
    return RelayHarness::waitUntil([this] { return !m_reply || m_reply->isFinished(); }, timeoutMs);
}

bool RelayReader::waitForDeltas(int n, int timeoutMs) const {
    return RelayHarness::waitUntil([this, n] { return deltas().size() >= n; }, timeoutMs);
}

int RelayReader::status() const {
    return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QStringList RelayReader::deltas() const {
    QStringList result;
    for (const StreamEvent& event : m_events)
        if (event.type == QLatin1String("response.output_text.delta") && event.delta)
            result.append(*event.delta);
    return result;
}

std::optional<StreamEvent> RelayReader::completion() const {
    for (auto it = m_events.rbegin(); it != m_events.rend(); ++it)
        if (it->type == QLatin1String("response.completed"))
            return *it;
    return std::nullopt;
}

QString RelayReader::completionText() const {
    const auto event = completion();
    if (!event || !event->response || !event->response->output || event->response->output->isEmpty() ||
        event->response->output->first().content.isEmpty())
        return {};
    return event->response->output->first().content.first().text.value_or(QString());
}

QByteArray relayQuestion(const QString& prompt, const QString& image, const QString& previousId) {
    QJsonObject body{{QStringLiteral("prompt"), prompt}};
    if (!image.isEmpty())
        body.insert(QStringLiteral("image"), image);
    if (!previousId.isEmpty())
        body.insert(QStringLiteral("previousResponseId"), previousId);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

RelayReader* askRelay(RelayHarness& server, const QString& token, const QByteArray& body, QObject* owner) {
    auto* reader = new RelayReader(server.startPost(QStringLiteral("/"), body, RelayHarness::bearer(token)));
    reader->reply()->setParent(owner);
    return reader;
}

} // namespace wexo::test
