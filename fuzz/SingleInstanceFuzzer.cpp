// The single-instance socket: the input is what a later process writes to the running one's
// socket, in several writes: a NUL byte marks where one write ends and the next begins (up to
// 32 writes; later single NUL bytes are dropped), and two NUL bytes stand for one NUL byte of the
// message. A real server listens in a private folder and a local socket sends the writes, the
// server reading what has arrived after each.
// Oracles: at most one message per connection; the message is what the first line says, whatever
// the writes: "action:NAME" (trimmed) asks for the action NAME, an empty line for activation,
// anything else is a URL that is the whole first line, trimmed (never a cut one); a line longer
// than the limit is refused; without a line terminator nothing is delivered; a connection that
// sent a line feed is answered "ok" exactly when its message was delivered, "refused" when it was
// too long, and then closed.

#include "FuzzCheck.h"
#include "WaitUntil.h"
#include "app/SingleInstance.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <memory>

using namespace wexo;
using namespace Qt::StringLiterals;

namespace {

const QString actionPrefix = u"action:"_s;
// More writes only make an input slower: the server reads the line so far again after each.
constexpr qsizetype maxWrites = 32;

struct Listener {
    QTemporaryDir folder;
    SingleInstance instance{folder.path()};
    QStringList urls;
    QStringList actions;
    int activations = 0;

    Listener() {
        QObject::connect(&instance, &SingleInstance::urlReceived,
                         [this](const QString& url) { urls.append(url); });
        QObject::connect(&instance, &SingleInstance::actionRequested,
                         [this](const QString& action) { actions.append(action); });
        QObject::connect(&instance, &SingleInstance::activationRequested, [this] { ++activations; });
    }

    void clear() {
        urls.clear();
        actions.clear();
        activations = 0;
    }
    int messages() const { return int(urls.size() + actions.size()) + activations; }
    QString socketPath() const { return folder.filePath(QStringLiteral("wexo.socket")); }
};

std::unique_ptr<Listener> listener;

// The writes: NUL ends one, NUL NUL is a NUL byte of the message.
QList<QByteArray> writesOf(const QByteArray& input) {
    QList<QByteArray> writes{QByteArray()};
    for (qsizetype i = 0; i < input.size(); ++i) {
        if (input[i] != '\0') {
            writes.last().append(input[i]);
        } else if (i + 1 < input.size() && input[i + 1] == '\0') {
            writes.last().append('\0');
            ++i;
        } else if (writes.size() < maxWrites) {
            writes.append(QByteArray());
        }
    }
    return writes;
}

// The first line up to the first of the given terminators, decoded and trimmed as a URL.
QString firstLine(const QByteArray& message, QByteArrayView terminators) {
    qsizetype end = 0;
    while (end < message.size() && !terminators.contains(message[end]))
        ++end;
    return QString::fromUtf8(message.first(end)).trimmed();
}

// Whether the server refuses the message: no line terminator within the limit, and more bytes
// than it.
bool isTooLong(const QByteArray& message) {
    const qsizetype head = std::min(message.size(), SingleInstance::maxMessageBytes + 1);
    const QByteArrayView start = QByteArrayView(message).first(head);
    return !start.contains('\n') && !start.contains('\r') && message.size() > SingleInstance::maxMessageBytes;
}

// Runs what is due now: the server accepts, reads and answers what has arrived; the sender
// reads the answer. Waits for nothing.
void runPendingEvents() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    for (int round = 0; round < 100 && dispatcher->processEvents(QEventLoop::AllEvents); ++round) {
    }
}

// Writes until the server has answered or closed the connection: a real sender stops there.
std::unique_ptr<QLocalSocket> connectAndSend(const QList<QByteArray>& writes, QByteArray& answer) {
    auto socket = std::make_unique<QLocalSocket>();
    QLocalSocket* sender = socket.get();
    QObject::connect(sender, &QLocalSocket::readyRead, [&answer, sender] { answer += sender->readAll(); });
    sender->connectToServer(listener->socketPath());
    fuzz::check(sender->waitForConnected(5000), "cannot connect to the single-instance socket");
    for (const QByteArray& bytes : writes) {
        runPendingEvents();
        if (!answer.isEmpty() || sender->state() != QLocalSocket::ConnectedState)
            break;
        sender->write(bytes);
        while (sender->bytesToWrite() > 0 && sender->state() == QLocalSocket::ConnectedState)
            sender->waitForBytesWritten(5000);
    }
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
    const QList<QByteArray> writes = writesOf(input);
    const QByteArray message = writes.join();
    listener->clear();

    QByteArray answer;
    std::unique_ptr<QLocalSocket> sender = connectAndSend(writes, answer);
    if (message.contains('\n')) {
        // A line: the server answers and closes the connection.
        fuzz::check(fuzz::waitUntil([&] { return sender->state() == QLocalSocket::UnconnectedState; }),
                    "a connection that sent a line was never closed",
                    fuzz::escaped(QString::fromLatin1(message)));
        answer += sender->readAll();
    } else {
        // No line feed: the sender gives up. A second connection that asks to come to the front
        // is handled after everything the first one sent.
        sender->disconnectFromServer();
        QByteArray barrierAnswer;
        std::unique_ptr<QLocalSocket> barrier = connectAndSend({"\n"}, barrierAnswer);
        fuzz::check(fuzz::waitUntil([&] { return barrier->state() == QLocalSocket::UnconnectedState; }),
                    "the server stopped answering after a connection without a line");
        fuzz::check(listener->activations > 0, "the server did not answer a plain activation request");
        --listener->activations;
    }

    // Described only when an oracle fails: escaping long writes at every input is slow.
    const auto check = [&](bool holds, const char* what) {
        if (holds)
            return;
        QStringList shownWrites;
        for (const QByteArray& bytes : writes)
            shownWrites.append(fuzz::escaped(QString::fromLatin1(bytes)));
        fuzz::fail(what, u"writes "_s + shownWrites.join(u" | ") + u"\nanswer "_s +
                             fuzz::escaped(QString::fromLatin1(answer)) + u"\nurls "_s +
                             fuzz::escaped(listener->urls.join(u" | ")) + u"\nactions "_s +
                             fuzz::escaped(listener->actions.join(u" | ")) +
                             u"\nactivations %1"_s.arg(listener->activations));
    };
    const int messages = listener->messages();
    check(messages <= 1, "one connection delivered more than one message");
    if (!message.contains('\n') && !message.contains('\r'))
        check(messages == 0, "a message without a line terminator was delivered");
    const bool tooLong = isTooLong(message);
    if (tooLong)
        check(messages == 0, "a message longer than the limit was delivered");
    if (message.contains('\n')) {
        check((answer == "ok\n") == (messages == 1), "the answer does not tell whether the message arrived");
        check((answer == "refused\n") == tooLong, "the answer does not tell that the message was refused");
    }
    if (messages == 0)
        return 0;

    // The server's line ends at the first CR or LF.
    const QString line = firstLine(message, "\r\n");
    if (line.startsWith(actionPrefix)) {
        check(listener->actions == QStringList{line.mid(actionPrefix.size())},
              "an action line did not ask for its action");
        return 0;
    }
    check(listener->actions.isEmpty(), "an action was asked for by a line that names none");
    if (!listener->urls.isEmpty())
        check(listener->urls.first() == line, "the URL delivered is not the whole first line");
    else
        check(line.isEmpty(), "an activation for a line that is not empty");
    return 0;
}
