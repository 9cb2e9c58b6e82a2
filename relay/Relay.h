#pragma once

#include "Clock.h"
#include "ConversationTurn.h"
#include "RelayStream.h"
#include "Upstream.h"

#include <QSize>
#include <QString>

#include <memory>
#include <optional>

namespace wexo::relay {

class EventLog;
class HttpResponse;
class HttpServer;
class State;
class TokenSigner;
struct HttpRequest;

// The AI relay at POST "/": checks the bearer token and the body, then streams the answer as
// JSON lines. Without an upstream the answer is built here and tells what arrived (question,
// image size, conversation turn), one piece every delayMs, the first one led by the hint when
// there is one; with an upstream, its pieces are passed on as they come. An upstream failure
// is logged in the upstream's own words and answered with a status the app shows (429, 502,
// 504), or breaks the stream when it was already under way.
class Relay {
public:
    // Where to look for a local model server while there is no upstream: before each canned
    // answer, so that a server started later is used from the next question on.
    struct LocalSearch {
        QList<quint16> ports;
        int timeoutMs = 1000;        // for each request of a search
        Upstream::Settings settings; // for the upstream found; its URL and model are filled in
    };

    struct Faults {
        std::optional<int> failNextStatus;
        StreamFaults nextStream;
    };

    Relay(State& state, const TokenSigner& signer, EventLog& log, Clock clock, int delayMs,
          Upstream* upstream, const QString& hint = {});

    void addRoutes(HttpServer& server);
    // While the upstream reasons, the client hears that the answer is under way at most this often.
    void setKeepAliveMs(int ms) { m_keepAliveMs = ms; }
    void setLocalSearch(std::optional<LocalSearch> search) { m_localSearch = std::move(search); }
    Faults& faults() { return m_faults; }

    // The pixel size in a PNG's IHDR header; nothing when the bytes are not a PNG.
    static std::optional<QSize> pngSize(const QByteArray& png);
    // The canned answer: what arrived, led once by how to connect a model (hint).
    static QString answerFor(const ConversationTurn& turn, const std::optional<QByteArray>& image,
                             const QString& hint = {});

private:
    void handle(const HttpRequest& request, HttpResponse* response);
    std::optional<QString> authenticate(const HttpRequest& request) const;
    StreamFaults takeStreamFaults();
    void streamAnswer(const ConversationTurn& turn, const QString& answer, HttpResponse* response);
    void streamFromUpstream(const ConversationTurn& turn, HttpResponse* response);
    void callUpstream(const ConversationTurn& turn, const QList<ConversationTurn>& history,
                      RelayStream* stream, HttpResponse* response);
    void searchThenAnswer(const ConversationTurn& turn, const std::optional<QByteArray>& image,
                          HttpResponse* response);
    void remember(ConversationTurn turn, const QString& output, const QString& upstreamId = {});
    // The turns before the question, oldest first, with the images the replay may send.
    QList<ConversationTurn> history(const ConversationTurn& question);
    void reject(HttpResponse* response, int status, const QString& code, const QString& message);

    State& m_state;
    const TokenSigner& m_signer;
    EventLog& m_log;
    Clock m_clock;
    int m_delayMs;
    int m_keepAliveMs = 5000;
    Upstream* m_upstream;
    std::optional<LocalSearch> m_localSearch;
    std::unique_ptr<Upstream> m_found; // the upstream a search found
    QString m_hint;                    // goes with the next built-in answer, once
    Faults m_faults;
};

} // namespace wexo::relay
