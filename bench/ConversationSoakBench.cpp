// Soak run: 1,000 questions in one conversation, a new 1920x1080 capture before every 10th,
// through the chat view model and the relay client against a real wexo-relay on loopback
// that answers without delay. Reports resident memory after every 100 questions and the growth
// per 100 once warmed up (after the first 200), next to what the conversation itself keeps (its
// texts and the screenshots' display copies). Goal: growth under 1 MB per 100 questions.
// To explain the growth it also reports the live heap's growth per 100, the heap the whole
// conversation gave back when the model went (records and containers included), and the heap a
// single read of the access token from the keyring leaves behind (one read per question).
// Run it in a session (the tokens go to the keyring):
//
//   scripts/session -- build/release/bench/bench_conversation_soak --benchmark_counters_tabular=true

#include "ResidentMemory.h"
#include "auth/AuthClient.h"
#include "auth/SessionService.h"
#include "auth/TokenStore.h"
#include "capture/ScreenshotStore.h"
#include "conversation/ChatGptClient.h"
#include "conversation/ScreenshotChatViewModel.h"
#include "core/AppNotifications.h"
#include "core/NetworkAccess.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#ifdef __SANITIZE_ADDRESS__
// AddressSanitizer's allocator statistics (GCC installs no header for them).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace wexo;

namespace {

constexpr int questions = 1000;
constexpr int reportEvery = 100;
constexpr int warmUpQuestions = 200;
constexpr int captureEvery = 10;
const QSize captureSize(1920, 1080);

// A frame that is not trivially compressible: a gradient with a band of noise, different each time.
QImage capture(int seed) {
    QImage image(captureSize, QImage::Format_RGB32);
    QRandomGenerator random{quint32(seed)};
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = y % 16 == 0 ? random.generate() | 0xff000000u
                                  : qRgb(x * 255 / captureSize.width(), y % 256, seed);
    }
    return image;
}

// Bytes the allocator has handed out and not yet got back: glibc's (all arenas, mmapped blocks
// included), or AddressSanitizer's, which replaces it.
double heapInUseBytes() {
#ifdef __SANITIZE_ADDRESS__
    return double(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
#endif
}

// Runs the event loop until the condition holds or the timeout passes.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 30000) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(1);
    if (!condition())
        loop.exec();
    return condition();
}

// wexo-relay on a free loopback port with no delay between streamed lines.
class RelayProcess {
public:
    bool start() {
        m_process.setProgram(QStringLiteral(WEXO_RELAY_PATH));
        m_process.setArguments({QStringLiteral("--dev"), QStringLiteral("--port"), QStringLiteral("0"),
                                QStringLiteral("--delay-ms"), QStringLiteral("0"), QStringLiteral("--log"),
                                m_folder.filePath(QStringLiteral("log"))});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        static const QRegularExpression listening(
            QStringLiteral(R"(listening on (http://127\.0\.0\.1:\d+))"));
        QByteArray output;
        const bool started = waitUntil([&] {
            output += m_process.readAllStandardOutput();
            return listening.match(QString::fromUtf8(output)).hasMatch() ||
                   m_process.state() == QProcess::NotRunning;
        });
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
        m_url = QUrl(match.captured(1));
        return started && match.hasMatch();
    }

    ~RelayProcess() {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

    QUrl url(const QString& path) const {
        QUrl url = m_url;
        url.setPath(path);
        return url;
    }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    QUrl m_url;
};

// Signs in as the application does: the portal's login page gives the code, the callback URL
// hands it to the sign-in client, which stores the tokens in the keyring.
bool signIn(const RelayProcess& server) {
    QUrl login = server.url(QStringLiteral("/login"));
    login.setQuery(QStringLiteral("callbackUrl=wexo://auth"));
    QNetworkReply* page = NetworkAccess::shared().get(QNetworkRequest(login));
    if (!waitUntil([page] { return page->isFinished(); }))
        return false;
    page->deleteLater();
    const auto code = QRegularExpression(QStringLiteral(R"re(href="(wexo://auth\?code=[A-Za-z0-9_-]+)")re"))
                          .match(QString::fromUtf8(page->readAll()));
    if (!code.hasMatch())
        return false;
    bool signedIn = false;
    QObject::connect(&AppNotifications::shared(), &AppNotifications::authStatusChanged,
                     [&signedIn] { signedIn = true; });
    AuthClient(server.url(QString())).handleAuthCallback(code.captured(1));
    return waitUntil([&signedIn] { return signedIn; });
}

bool ask(ScreenshotChatViewModel& model, const QString& question) {
    model.setMessageText(question);
    model.sendMessage();
    return waitUntil([&model] { return !model.isLoading(); });
}

// What the conversation itself holds: its texts and the screenshots' display copies.
double keptBytes(const ScreenshotChatViewModel& model) {
    double bytes = 0;
    auto add = [&bytes](const ChatMessage& message) {
        bytes += double(message.content.textValue().size()) * 2;
        if (const auto& image = message.content.imageValue())
            bytes += double(image->sizeInBytes());
    };
    for (const ChatThread& thread : model.messages()) {
        if (thread.image)
            add(*thread.image);
        add(thread.userMessage);
        add(thread.aiResponse);
    }
    return bytes;
}

// Heap bytes one read of the access token from the keyring leaves behind: Debian 12's libsecret
// keeps part of every Secret Service reply. The session keeps the token it read, so questions do
// not pay this; a sign-in change or a keyring write does, once.
double heapKeptPerKeyringRead() {
    constexpr int reads = 200;
    readKeychainValue(AuthClient::accessTokenKey); // the Secret Service session is opened once
    const double before = heapInUseBytes();
    for (int i = 0; i < reads; ++i)
        readKeychainValue(AuthClient::accessTokenKey);
    return (heapInUseBytes() - before) / reads;
}

void BM_ConversationSoak(benchmark::State& state) {
    RelayProcess server;
    if (!server.start() || !signIn(server)) {
        state.SkipWithError("wexo-relay did not start or sign-in failed (run inside scripts/session)");
        return;
    }
    state.counters["keyring_read_heap_B"] = heapKeptPerKeyringRead();
    SessionService session(server.url(QString()));
    auto client = std::make_shared<ChatGptClient>(session, server.url(QStringLiteral("/")));
    for (auto _ : state) {
        auto owner = std::make_unique<ScreenshotChatViewModel>(client, ScreenshotStore::shared());
        ScreenshotChatViewModel& model = *owner;
        double warmResident = 0, warmHeap = 0, warmKept = 0;
        for (int i = 1; i <= questions; ++i) {
            if (i % captureEvery == 1)
                ScreenshotStore::shared().setNewScreenshot(ScreenshotItem(capture(i)));
            if (!ask(model, QStringLiteral("Question %1: what is on the screen?").arg(i))) {
                state.SkipWithError("a reply did not end");
                return;
            }
            if (i % reportEvery != 0)
                continue;
            ScreenshotStore::shared().setNewScreenshot(std::nullopt);
            const double resident = residentBytes();
            state.counters[QStringLiteral("rss_%1_MiB").arg(i, 4, 10, QLatin1Char('0')).toStdString()] =
                resident / (1024.0 * 1024.0);
            if (i == warmUpQuestions) {
                warmResident = resident;
                warmHeap = heapInUseBytes();
                warmKept = keptBytes(model);
            }
        }
        const double per100 = double(reportEvery) / (questions - warmUpQuestions);
        state.counters["growth_per_100_KiB"] = (residentBytes() - warmResident) * per100 / 1024.0;
        state.counters["heap_growth_per_100_KiB"] = (heapInUseBytes() - warmHeap) * per100 / 1024.0;
        state.counters["kept_per_100_KiB"] = (keptBytes(model) - warmKept) * per100 / 1024.0;
        const qsizetype answered =
            std::count_if(model.messages().cbegin(), model.messages().cend(), [](const ChatThread& thread) {
                return thread.aiResponse.content.kind() == Content::Kind::Text &&
                       !thread.aiResponse.content.textValue().isEmpty();
            });
        if (answered != questions)
            state.SkipWithError("not every question got its answer");
        // What the whole conversation held on the heap, records and containers included: what
        // the allocator gets back when the model goes.
        const double heapWithConversation = heapInUseBytes();
        owner.reset();
        state.counters["conversation_heap_per_100_KiB"] =
            (heapWithConversation - heapInUseBytes()) * reportEvery / questions / 1024.0;
    }
}
BENCHMARK(BM_ConversationSoak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
