#pragma once

#include <QByteArray>
#include <QString>

namespace wexo::relay {

// Why an upstream call failed, in the upstream's own words where it gave any.
struct UpstreamFailure {
    int upstreamStatus = 0; // the upstream's HTTP status; 0 when it gave none
    QString message;
    bool timedOut = false; // the upstream went silent

    // The status the relay answers with when nothing was streamed yet: 429 stays 429 (the
    // user can wait and ask again), silence is 504, anything else is the upstream's fault: 502.
    int relayStatus() const;

    // Fixed words for the client, by what failed: the upstream's own message goes to the log
    // only.
    QString clientMessage() const;

    // The message with the key, and whatever else looks like a credential, masked: upstreams
    // quote a refused key in their messages.
    static QString masked(const QString& message, const QString& key);

    // The message in an error body: OpenAI-style {"error": {"message": ...}}, {"error": "..."},
    // {"message": ...}, or the start of the body as text.
    static QString messageFromBody(const QByteArray& body);
};

} // namespace wexo::relay
