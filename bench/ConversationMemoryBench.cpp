// Resident memory a conversation keeps: 50 questions, each asked right after a new 3840x2160
// capture, through the chat view model with the offline reply source. The full frames must not
// stay pinned by the conversation; the goal is under 1 MB per thread.
//
//   bench_conversation_memory --benchmark_counters_tabular=true

#include "ResidentMemory.h"
#include "capture/ScreenshotStore.h"
#include "conversation/FakeAiClient.h"
#include "conversation/ScreenshotChatViewModel.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <malloc.h>

using namespace wexo;

namespace {

constexpr int questions = 50;
const QSize captureSize(3840, 2160);

// A frame that is not trivially compressible: a gradient with a band of noise, different each time.
QImage capture(int seed) {
    QImage image(captureSize, QImage::Format_RGB32);
    QRandomGenerator random{quint32(seed)};
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const bool noisy = y % 8 == 0;
        for (int x = 0; x < image.width(); ++x)
            line[x] =
                noisy ? random.generate() | 0xff000000u : qRgb(x * 255 / captureSize.width(), y % 256, seed);
    }
    return image;
}

void ask(ScreenshotChatViewModel& model, const QString& question) {
    QEventLoop loop;
    QObject::connect(&model, &ScreenshotChatViewModel::isLoadingChanged, &loop, [&] {
        if (!model.isLoading())
            loop.quit();
    });
    model.setMessageText(question);
    model.sendMessage();
    loop.exec();
}

void askAfterCapture(ScreenshotChatViewModel& model, int index) {
    ScreenshotStore::shared().setNewScreenshot(ScreenshotItem(capture(index)));
    ask(model, QStringLiteral("What is on screen %1?").arg(index));
}

void BM_ConversationMemory(benchmark::State& state) {
    auto client = std::make_shared<FakeAiClient>(std::chrono::milliseconds(1));
    {
        // Warm up outside the measurement: the allocator's arenas (the encoder runs on pool
        // threads, each with its own), the thread pool and the image code keep what they grew to.
        ScreenshotChatViewModel warmUp(client, ScreenshotStore::shared());
        for (int i = 0; i < 5; ++i)
            askAfterCapture(warmUp, -i);
    }
    ScreenshotStore::shared().setNewScreenshot(std::nullopt);
    for (auto _ : state) {
        const double before = residentBytes();
        auto model = std::make_unique<ScreenshotChatViewModel>(client, ScreenshotStore::shared());
        for (int i = 1; i <= questions; ++i)
            askAfterCapture(*model, i);
        // The store's last frame is not the conversation's.
        ScreenshotStore::shared().setNewScreenshot(std::nullopt);
        const double after = residentBytes();
        if (model->messages().size() != questions)
            state.SkipWithError("not every question got its thread");
        state.counters["threads"] = double(model->messages().size());
        model.reset();
        const double released = after - residentBytes();
        state.counters["added_MiB"] = (after - before) / (1024.0 * 1024.0);
        state.counters["per_thread_KiB"] = (after - before) / questions / 1024.0;
        // Cross-check: what ending the conversation gives back, per thread.
        state.counters["released_per_thread_KiB"] = released / questions / 1024.0;
    }
}
BENCHMARK(BM_ConversationMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
