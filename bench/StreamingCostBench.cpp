// CPU per streamed reply line: the chat view reading a relay stream (the real relay client, view
// model and transcript in a shown window), against `curl -N` reading the same stream, both from a
// pacing server in a separate process. Qt's HTTP client reading the stream with no view is shown
// too: the part of the cost that the client the view reads through spends before any of ours.
// Each figure is the marginal cost per line: the CPU of an N-line reply less that of an empty
// one, over N. Run inside scripts/session (X server, keyring):
//
//   scripts/session -- build/release/bench/bench_streaming_cost [LINES_PER_SECOND]
#include "auth/AuthClient.h"
#include "auth/SessionService.h"
#include "auth/TokenStore.h"
#include "capture/ScreenshotStore.h"
#include "chat_window/ScreenshotChatView.h"
#include "conversation/ChatGptClient.h"
#include "conversation/ScreenshotChatViewModel.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <utility>

using namespace wexo;
using namespace Qt::StringLiterals;

namespace {

// Reply lines as models write them: markup, code, lists.
QString replyLine(int n) {
    static const QStringList lines{
        u"The **configuration** file lives in `~/.config/app/settings.ini` and is read at start."_s,
        u"- set **threads** to 4 and keep `cache=on` for the *default* pool"_s,
        u"If a value is missing the _default_ applies; see [the manual](https://example.org/m)."_s,
        u"## Step: check the settings"_s,
        u"1. Run `app --check` and read the report before you go on"_s,
        u"> Note: the service must be **stopped** first, or ~~the cache~~ the pool is lost."_s,
    };
    return lines[n % lines.size()];
}

QByteArray eventLine(const QJsonObject& event) {
    return QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
}

// Serves one paced relay stream per connection: `lines` deltas of one line each at `rate` lines
// per second, then the completion.
int serve(int lines, int rate) {
    // Listens on the loopback address with a port the system picks; if listening fails, the server
    // process exits with 1 before it prints anything.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 1;
    // The port goes to stdout, which Server reads with readLine. The flush is needed because
    // stdout is a pipe here and stays buffered, so the parent would wait until its timeout.
    std::printf("%d\n", server.serverPort());
    std::fflush(stdout);
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, lines, rate] {
        QTcpSocket* socket = server.nextPendingConnection();
        // The request buffer outlives a single readyRead call, because headers and body can arrive
        // in several chunks. It lives on the heap and is deleted once the whole request is in.
        auto* request = new QByteArray;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, request, lines, rate] {
            request->append(socket->readAll());
            const qsizetype headEnd = request->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            const QList<QByteArray> head = request->left(headEnd).split('\n');
            qsizetype bodyLength = 0;
            for (const QByteArray& field : head) {
                // The header match ignores case. mid(15) skips the 15 characters of
                // "content-length:".
                if (field.toLower().startsWith("content-length:"))
                    bodyLength = field.mid(15).trimmed().toLongLong();
            }
            // Waits for the whole body as well. For example, with the head ending at 100 and a
            // body of 2 bytes ("{}"), 106 bytes must have arrived.
            if (request->size() < headEnd + 4 + bodyLength)
                return;
            // Drops the connections whose receiver is the socket, the readyRead handler among
            // them. Later data therefore never reaches the deleted request buffer.
            socket->disconnect(socket);
            delete request;
            // No Content-Length is sent: the body ends when the server closes the connection.
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nConnection: close\r\n\r\n");
            // The clock, the count sent and the accumulated text are shared by the pace lambda,
            // which captures the pointers by copy. They are freed only after the completion is
            // written.
            auto* clock = new QElapsedTimer;
            clock->start();
            auto* sent = new int(0);
            auto* text = new QString;
            auto* pace = new QTimer(socket);
            pace->setTimerType(Qt::PreciseTimer);
            QObject::connect(pace, &QTimer::timeout, socket, [=] {
                // Counts the lines that should be out by now, capped at lines. At 200 lines/s with
                // 37 ms elapsed, 37*200/1000 gives 7. A late tick sends the backlog in one burst.
                const int due = qMin<qint64>(lines, clock->elapsed() * rate / 1000);
                for (; *sent < due; ++*sent) {
                    // Each delta ends in a newline, so the finished reply has exactly lines
                    // newlines, which appCost checks.
                    const QString delta = replyLine(*sent) + u'\n';
                    *text += delta;
                    // Sequence numbers start at 1, so the completion that follows the last delta
                    // is lines + 1.
                    socket->write(eventLine({{u"type"_s, u"response.output_text.delta"_s},
                                             {u"sequence_number"_s, *sent + 1},
                                             {u"item_id"_s, u"msg_bench"_s},
                                             {u"output_index"_s, 0},
                                             {u"content_index"_s, 0},
                                             {u"delta"_s, delta}}));
                }
                if (*sent < lines)
                    return;
                // Stopping the timer keeps the lambda from running again after its shared state is
                // deleted below.
                pace->stop();
                // The completion carries the whole text built from every delta.
                const QJsonObject output{{u"type"_s, u"output_text"_s}, {u"text"_s, *text}};
                const QJsonObject message{{u"id"_s, u"msg_bench"_s},
                                          {u"type"_s, u"message"_s},
                                          {u"role"_s, u"assistant"_s},
                                          {u"content"_s, QJsonArray{output}}};
                const QJsonObject response{{u"id"_s, u"resp_bench"_s},
                                           {u"status"_s, u"completed"_s},
                                           {u"output"_s, QJsonArray{message}}};
                socket->write(eventLine({{u"type"_s, u"response.completed"_s},
                                         {u"sequence_number"_s, lines + 1},
                                         {u"response"_s, response}}));
                // Closing the connection is what ends the response body for the client.
                socket->disconnectFromHost();
                delete clock;
                delete sent;
                delete text;
            });
            pace->start(1);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    });
    // Runs until the parent's Server destructor kills this process; serve never returns on its
    // own.
    return QCoreApplication::exec();
}

// Runs this same executable with --serve as a child process. The server's CPU therefore never
// appears in this process's RUSAGE_SELF figures.
struct Server {
    QProcess process;
    QUrl url;

    Server(int lines, int rate) {
        // stderr is forwarded, while stdout is kept for reading the port line.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(),
                      {u"--serve"_s, QString::number(lines), QString::number(rate)});
        // Waits up to 10 s for the port line before building the URL from it.
        process.waitForReadyRead(10000);
        url = QUrl(
            u"http://127.0.0.1:%1/v1/responses"_s.arg(QString::fromLatin1(process.readLine().trimmed())));
    }
    ~Server() {
        // The server never exits by itself, so it is killed and reaped here.
        process.kill();
        process.waitForFinished();
    }
};

double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// Sums user and system CPU seconds. The caller passes RUSAGE_SELF, RUSAGE_THREAD or
// RUSAGE_CHILDREN.
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds curl spends reading the whole stream.
double curlCost(int lines, int rate) {
    Server server(lines, rate);
    // RUSAGE_CHILDREN counts only children that have ended and been waited for. The server is
    // still running when curl finishes, so only curl's CPU lands in the difference.
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    QProcess curl;
    curl.start(u"curl"_s,
               {u"-N"_s, u"-s"_s, u"-o"_s, u"/dev/null"_s, u"--data"_s, u"{}"_s, server.url.toString()});
    curl.waitForFinished(600000);
    return cpuSeconds(RUSAGE_CHILDREN) - before;
}

// CPU seconds this process spends reading the whole stream through Qt's HTTP client and dropping
// it, its HTTP thread included.
double qtHttpCost(int lines, int rate) {
    Server server(lines, rate);
    // The network manager is created before the starting CPU figure is taken, so its set-up is
    // left out of the cost.
    QNetworkAccessManager network;
    const double before = cpuSeconds(RUSAGE_SELF);
    QNetworkRequest request(server.url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArrayLiteral("{}")));
    qsizetype received = 0;
    // Each relay event ends in one newline, so counting newlines per chunk counts events.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(),
                     [&] { received += reply->readAll().count('\n'); });
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Picks up any bytes still buffered when finished fires.
    received += reply->readAll().count('\n');
    // RUSAGE_SELF covers every thread of the process, which includes Qt's HTTP thread.
    const double cost = cpuSeconds(RUSAGE_SELF) - before;
    // Every delta and the completion.
    if (received != lines + 1)
        std::fprintf(stderr, "Qt's client read %lld lines, not %d\n", received, lines + 1);
    return cost;
}

// Counts the window's repaints: update requests that painted something. A request whose dirty
// area is all out of sight paints nothing.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // An update request on a top-level window arms the flag, and the next paint event consumes
        // it through exchange. For example, one request followed by paints of three child widgets
        // counts as 1.
        if (event->type() == QEvent::UpdateRequest && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow())
            m_requested = true;
        else if (event->type() == QEvent::Paint && std::exchange(m_requested, false))
            ++paints;
        // Returning false lets every event go on to its target.
        return false;
    }

private:
    bool m_requested = false;
};

// Fields: CPU seconds of the whole process, CPU seconds of the UI thread, wall-clock seconds, and
// the repaints counted while the reply streamed.
struct AppCost {
    double process = 0;
    double uiThread = 0;
    double seconds = 0;
    int paints = 0;
};

// The chat view sends one question and shows the whole reply.
AppCost appCost(PaintCounter& counter, int lines, int rate) {
    Server server(lines, rate);
    SessionService session(server.url);
    auto client = std::make_shared<ChatGptClient>(session, server.url);
    // The view model keeps the client it was made with: a fresh view per run.
    ScreenshotChatView chat(std::make_unique<ScreenshotChatViewModel>(client, ScreenshotStore::shared()));
    chat.resize(ScreenshotChatView::idealWidth, ScreenshotChatView::idealHeight);
    chat.move(100, 50);
    chat.show();
    // Processes events for 300 ms so that showing and the first paint stay out of the measured
    // figures.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    ScreenshotChatViewModel& model = chat.viewModel();
    model.setMessageText(u"How do I configure the pool?"_s);
    // Resets the count so it covers only the reply.
    counter.paints = 0;
    AppCost cost;
    const double process = cpuSeconds(RUSAGE_SELF);
    // RUSAGE_THREAD measures the calling thread only. appCost runs on the main thread, which is
    // the UI thread.
    const double uiThread = cpuSeconds(RUSAGE_THREAD);
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    // The loop ends when the model stops loading, which is taken as the reply being complete.
    QObject::connect(&model, &ScreenshotChatViewModel::isLoadingChanged, &loop, [&] {
        if (!model.isLoading())
            loop.quit();
    });
    model.sendMessage();
    loop.exec();
    // The last frame is part of the reply's cost.
    QCoreApplication::processEvents();
    cost.process = cpuSeconds(RUSAGE_SELF) - process;
    cost.uiThread = cpuSeconds(RUSAGE_THREAD) - uiThread;
    cost.seconds = clock.elapsed() / 1000.0;
    cost.paints = counter.paints;
    // The reply's newlines should equal lines, one per delta the server sent.
    const QString reply = model.messages().last().aiResponse.content.textValue();
    if (reply.count(u'\n') != lines)
        std::fprintf(stderr, "the reply has %lld lines, not %d\n", reply.count(u'\n'), lines);
    return cost;
}

// Builds a token of three dot-separated parts. The middle part is compact JSON with sub and exp,
// base64url-encoded without padding.
QString fakeToken() {
    const QByteArray payload = QJsonDocument(QJsonObject{{u"sub"_s, u"bench"_s}, {u"exp"_s, 4102444800.0}})
                                   .toJson(QJsonDocument::Compact)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return u"eyJhbGciOiJub25lIn0."_s + QString::fromLatin1(payload) + u".c2ln"_s;
}

} // namespace

int main(int argc, char** argv) {
    // With --serve and two numbers, the process becomes the pacing server, with no GUI.
    if (argc == 4 && QByteArrayView(argv[1]) == "--serve") {
        QCoreApplication app(argc, argv);
        return serve(QByteArray(argv[2]).toInt(), QByteArray(argv[3]).toInt());
    }
    QApplication app(argc, argv);
    // The rate in lines per second defaults to 200.
    const int rate = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
    Theme::registerFonts();
    // Saving the token makes the session signed in. Reading it back checks that a keyring is
    // reachable.
    saveKeychainValue(fakeToken(), AuthClient::accessTokenKey);
    if (!readKeychainValue(AuthClient::accessTokenKey)) {
        std::fprintf(stderr, "no keyring: run inside scripts/session\n");
        return 1;
    }
    PaintCounter counter;
    // Installed on the application, the filter sees events for every object, window paints
    // included.
    app.installEventFilter(&counter);

    const QList<int> lengths{500, 4000};
    // Zero-line runs measure each reader's fixed cost, which is subtracted from every longer run.
    const double curlEmpty = curlCost(0, rate);
    const double qtEmpty = qtHttpCost(0, rate);
    const AppCost appEmpty = appCost(counter, 0, rate);
    std::printf("Streaming at %d lines/s; marginal CPU per line (N-line reply less an empty one, over N)\n",
                rate);
    std::printf("%6s %10s %12s %10s %10s %8s %10s\n", "lines", "curl us", "Qt HTTP us", "app us", "app UI us",
                "ratio", "paints/s");
    QList<double> perLine;
    for (int lines : lengths) {
        // Gives the marginal microseconds per line. For example, 0.150 s for 500 lines against
        // 0.050 s empty is 0.1/500*1e6 = 200 us.
        const double curl = (curlCost(lines, rate) - curlEmpty) / lines * 1e6;
        const double qtHttp = (qtHttpCost(lines, rate) - qtEmpty) / lines * 1e6;
        const AppCost cost = appCost(counter, lines, rate);
        const double appLine = (cost.process - appEmpty.process) / lines * 1e6;
        const double uiLine = (cost.uiThread - appEmpty.uiThread) / lines * 1e6;
        perLine.append(appLine);
        std::printf("%6d %10.1f %12.1f %10.1f %10.1f %8.2f %10.1f\n", lines, curl, qtHttp, appLine, uiLine,
                    appLine / curl, cost.paints / cost.seconds);
    }
    // A value near 1 means the per-line cost does not grow between a 500-line and a 4000-line
    // reply.
    std::printf("per-line cost, %d lines against %d: %.2f\n", lengths.last(), lengths.first(),
                perLine.last() / perLine.first());
    return 0;
}
