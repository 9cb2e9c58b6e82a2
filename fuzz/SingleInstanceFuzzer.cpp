// The single-instance socket: the input is what a later process writes to the running one's
// socket. A real server listens in a private folder and a local socket sends the bytes.
// Oracles: at most one message per connection; a URL delivered is the whole first line, trimmed
// (never a cut one), an activation only for an empty line; without a line terminator nothing is
// delivered; a connection that sent a line feed is answered "ok" exactly when its message was
// delivered, and then closed.

#include "FuzzCheck.h"
#include "WaitUntil.h"
#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

using namespace wexo;
using namespace Qt::StringLiterals;

namespace {

struct Listener {
    QTemporaryDir folder;
    SingleInstance instance{folder.path()};
    QStringList urls;
    int activations = 0;

    Listener() {
        QObject::connect(&instance, &SingleInstance::urlReceived,
                         [this](const QString& url) { urls.append(url); });
        QObject::connect(&instance, &SingleInstance::activationRequested, [this] { ++activations; });
    }

    int messages() const { return int(urls.size()) + activations; }
    QString socketPath() const { return folder.filePath(QStringLiteral("wexo.socket")); }
};

std::unique_ptr<Listener> listener;

// The first line up to the first of the given terminators, decoded and trimmed as a URL.
QString firstLine(const QByteArray& input, QByteArrayView terminators) {
    qsizetype end = 0;
    while (end < input.size() && !terminators.contains(input[end]))
        ++end;
    return QString::fromUtf8(input.first(end)).trimmed();
}

std::unique_ptr<QLocalSocket> connectAndSend(const QByteArray& bytes) {
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(listener->socketPath());
    fuzz::check(socket->waitForConnected(5000), "cannot connect to the single-instance socket");
    socket->write(bytes);
    // Everything is with the server before anything else happens.
    while (socket->bytesToWrite() > 0)
        fuzz::check(socket->waitForBytesWritten(5000), "cannot write to the single-instance socket");
    return socket;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Lives until the process ends: Qt's own globals are gone by the time static objects die.
    new QCoreApplication(*argc, *argv);
    listener = std::make_unique<Listener>();
    fuzz::check(listener->folder.isValid() && listener->instance.becomePrimary(),
                "the single-instance server cannot start");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    listener->urls.clear();
    listener->activations = 0;

    std::unique_ptr<QLocalSocket> sender = connectAndSend(input);
    QByteArray answer;
    QObject::connect(sender.get(), &QLocalSocket::readyRead, [&] { answer += sender->readAll(); });
    if (input.contains('\n')) {
        // A line: the server answers and closes the connection.
        fuzz::check(fuzz::waitUntil([&] { return sender->state() == QLocalSocket::UnconnectedState; }),
                    "a connection that sent a line was never closed",
                    fuzz::escaped(QString::fromLatin1(input)));
        answer += sender->readAll();
    } else {
        // No line feed: the sender gives up. A second connection that asks to come to the front
        // is handled after everything the first one sent.
        sender->disconnectFromServer();
        std::unique_ptr<QLocalSocket> barrier = connectAndSend("\n");
        fuzz::check(fuzz::waitUntil([&] { return barrier->state() == QLocalSocket::UnconnectedState; }),
                    "the server stopped answering after a connection without a line");
        fuzz::check(listener->activations > 0, "the server did not answer a plain activation request");
        --listener->activations;
    }

    const int messages = listener->messages();
    const QString detail = fuzz::escaped(QString::fromLatin1(input));
    fuzz::check(messages <= 1, "one connection delivered more than one message", detail);
    if (!input.contains('\n') && !input.contains('\r'))
        fuzz::check(messages == 0, "a message without a line terminator was delivered", detail);
    if (input.contains('\n'))
        fuzz::check((answer == "ok\n") == (messages == 1),
                    "the answer does not tell whether the message arrived",
                    detail + u"\nanswer "_s + fuzz::escaped(QString::fromLatin1(answer)));
    if (messages == 0)
        return 0;

    // A carriage return may end the line or be part of it; either way the line is whole.
    const QString byLineFeed = firstLine(input, "\n");
    const QString byEither = firstLine(input, "\r\n");
    if (!listener->urls.isEmpty()) {
        const QString url = listener->urls.first();
        fuzz::check(url == byLineFeed || url == byEither, "the URL delivered is not the whole first line",
                    detail + u"\ndelivered "_s + fuzz::escaped(url));
    } else {
        fuzz::check(byLineFeed.isEmpty() || byEither.isEmpty(), "an activation for a line that is not empty",
                    detail);
    }
    return 0;
}
