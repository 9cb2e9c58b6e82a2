#pragma once

#include "HttpRequest.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace wexo::relay {

// Reads one HTTP/1.x request as its bytes arrive, in pieces cut anywhere, with the same outcome
// however they are cut: a head of at most kMaxHeadBytes ended by CRLFCRLF (a bare line feed is
// refused), a request line of method, origin-form target and version, at most kMaxHeaders
// header lines, exactly one Host, a body framed by Content-Length only and at most
// kMaxBodyBytes long. Bytes after the body are ignored: one request per connection.
class HttpRequestReader {
public:
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
    static constexpr int kMaxHeaders = 100;
    static constexpr qsizetype kMaxBodyBytes = 32 * 1024 * 1024;

    enum class State {
        Head,     // reading the head
        Body,     // the head is read: request() has all but the body
        Complete, // request() is whole
        Rejected, // rejection() says why
    };

    struct Rejection {
        int status = 0;
        QByteArray code;
        QString message;
        // Whether the announced body should still be read (and dropped) before closing, so that
        // the client is not reset while sending and does read the answer.
        bool drainBody = false;
    };

    State feed(QByteArrayView bytes);

    State state() const { return m_state; }
    const HttpRequest& request() const { return m_request; }
    const Rejection& rejection() const { return m_rejection; }
    // The request target as sent.
    const QByteArray& target() const { return m_target; }
    qsizetype bodyLength() const { return m_bodyLength; }
    // Of the body, how much has arrived (what a drain need not read again).
    qsizetype bodyReceived() const { return m_bodyReceived; }
    bool expectsContinue() const { return m_expectsContinue; }

private:
    void parseHead(QByteArrayView head);
    void reject(int status, const char* code, const QString& message, bool drainBody = false);
    void badRequest(const char* why);

    State m_state = State::Head;
    QByteArray m_buffer; // the head so far, then the body so far
    qsizetype m_bodyReceived = 0;
    HttpRequest m_request;
    QByteArray m_target;
    qsizetype m_bodyLength = 0;
    bool m_expectsContinue = false;
    Rejection m_rejection;
};

} // namespace wexo::relay
