/*
 * Serves scripted HTTP answers over loopback TCP. Each accepted socket gets a readyRead handler
 * that collects bytes in a property on the socket until the head and its Content-Length body are
 * in. It then records the request, emits requestReceived and answers exactly once. The answer is
 * the front of the script at that moment, or a bare 404 when the script is empty, so answers pair
 * with requests in the order their bodies complete, not the order connections open. The head goes
 * out at once, then sendPiece writes the body piece by piece through single-shot timers and closes
 * at the end, at a cut, or never for a stalled response.
 */
#include "ScriptedHttpServer.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace wexo::test {

ScriptedHttpServer::Response ScriptedHttpServer::Response::json(const QByteArray& body, int status) {
    Response r;
    r.status = status;
    // Any status other than 200 gets the generic phrase "Status"; clients go by the code, not the
    // phrase.
    r.reason = status == 200 ? "OK" : "Status";
    r.headers = {{"Content-Type", "application/json"}};
    // The whole body is one undelayed piece, so it is written in the same call as the head.
    r.body = {{body, 0}};
    return r;
}

ScriptedHttpServer::Response ScriptedHttpServer::Response::lines(const QList<QByteArray>& lines,
                                                                 int delayMs) {
    Response r;
    // Every line gets its newline and the same delay before it: with delayMs 300 and two lines,
    // the first arrives about 300 ms after the head and the second about 300 ms after the first.
    for (const QByteArray& line : lines)
        r.body.append({line + '\n', delayMs});
    return r;
}

QByteArray ScriptedHttpServer::Request::header(const QByteArray& name) const {
    // Returns the first match, so a repeated header yields its first value; an empty result cannot
    // tell absent from empty, which is why hasHeader exists.
    for (const Header& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

bool ScriptedHttpServer::Request::hasHeader(const QByteArray& name) const {
    for (const Header& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

ScriptedHttpServer::ScriptedHttpServer(QObject* parent)
    : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onNewConnection);
}

bool ScriptedHttpServer::listen() {
    // Port 0 lets the system choose a free port; port() reads it back and stays 0 until a listen
    // succeeds.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl ScriptedHttpServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

void ScriptedHttpServer::enqueue(const Response& response) {
    // Responses are taken first in, first out by respond, so a response must be queued before the
    // request meant to get it completes.
    m_script.append(response);
}

bool ScriptedHttpServer::waitForRequests(int n, int timeoutMs) {
    // qWaitFor spins the event loop, so the server's slots run while waiting; the count covers
    // everything recorded since the last forgetRequests.
    return QTest::qWaitFor([&] { return m_requests.size() >= n; }, timeoutMs);
}

void ScriptedHttpServer::onNewConnection() {
    // One newConnection signal can stand for several pending sockets, so all of them are drained.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // Until it disconnects, each socket is a child of m_server; deleteLater then frees it.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void ScriptedHttpServer::onReadyRead(QTcpSocket* socket) {
    // Once answered, later bytes are read and thrown away, so a second request on the same
    // connection is never parsed or recorded.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    // Partial input lives in a dynamic property of the socket itself, giving each connection its
    // own buffer without a map in the server.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    // Nothing is parsed until the blank line ending the head has arrived.
    if (headEnd < 0)
        return;

    Request request;
    // Splitting on '\n' and trimming each line also removes the trailing '\r'.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    // "POST /path?q=1 HTTP/1.1" gives method POST and path /path?q=1; value() yields empty arrays
    // for a short request line.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // A line with no colon, or one starting with it, is skipped rather than failing the
        // request.
        if (colon <= 0)
            continue;
        Header h{line.left(colon).trimmed(), line.mid(colon + 1).trimmed()};
        // The last Content-Length header wins; without one, or when it does not parse, the length
        // is 0 and the body is empty.
        if (h.first.compare("Content-Length", Qt::CaseInsensitive) == 0)
            length = h.second.toLongLong();
        request.headers.append(h);
    }
    const QByteArray body = buffer.mid(headEnd + 4);
    // With the head ending at byte 100 and a length of 10, a buffer of 108 bytes holds only 4 body
    // bytes, so this waits for the next readyRead.
    if (body.size() < length)
        return;
    // Bytes past the announced length are dropped.
    request.body = body.left(length);
    // Set before emitting and answering, so any bytes arriving later on this socket hit the
    // discard branch above.
    socket->setProperty("answered", true);
    m_requests.append(request);
    // Emitted after recording, so a connected slot already finds this request in requests().
    emit requestReceived(request);
    respond(socket);
}

void ScriptedHttpServer::respond(QTcpSocket* socket) {
    Response response;
    // The fallback keeps contentLength true and an empty body, so its head carries Content-Length:
    // 0.
    if (m_script.isEmpty()) {
        response.status = 404;
        response.reason = "Not Found";
    } else {
        response = m_script.takeFirst();
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
    for (const Header& h : response.headers)
        head += h.first + ": " + h.second + "\r\n";
    // The total covers every piece, including those a cut will never send, so a cut response falls
    // short of its announced length. A stalled response or one with contentLength false has no
    // length, so only the close would end its body.
    if (response.contentLength && !response.stall) {
        qsizetype total = 0;
        for (const Piece& p : response.body)
            total += p.bytes.size();
        head += "Content-Length: " + QByteArray::number(total) + "\r\n";
    }
    // Every response closes its connection, so no keep-alive socket ever carries a second request.
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    socket->flush();
    sendPiece(socket, response, 0);
}

void ScriptedHttpServer::sendPiece(QTcpSocket* socket, Response response, int index) {
    // closeAfterPieces counts pieces already sent: with 1, index 0 is sent and index 1 cuts; with
    // 0, the connection closes right after the head.
    const bool cut = response.closeAfterPieces && index >= *response.closeAfterPieces;
    if (cut || index >= response.body.size()) {
        // A stall leaves the socket open after its last piece, but a cut still closes it even when
        // stall is set.
        if (response.stall && !cut)
            return;
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    const Piece piece = response.body[index];
    // During a delay the client may disconnect and the socket be deleted; the guard then reads
    // null and the chain stops.
    QPointer<QTcpSocket> guard(socket);
    // The lambda carries its own copy of the response, which has already been taken off the
    // script.
    auto send = [this, guard, response, index, piece] {
        if (!guard)
            return;
        guard->write(piece.bytes);
        guard->flush();
        sendPiece(guard, response, index + 1);
    };
    // Undelayed pieces are sent within the same call chain, one nested sendPiece per piece; the
    // timer's context is this server, so pending sends are dropped if it is destroyed.
    if (piece.delayMs > 0)
        QTimer::singleShot(piece.delayMs, this, send);
    else
        send();
}

} // namespace wexo::test
