// Request bytes the relay sends upstream at turn 20 of a conversation with a new screenshot every
// turn: everything replayed (each earlier screenshot again) against the bounded history of
// ReplayHistory (the newest three screenshots, all turns' text within the context). Screenshots
// are random bytes of a typical full-HD desktop PNG's size; the relay never looks inside them.
//
//   bench_relay_history --benchmark_counters_tabular=true

#include "ConversationTurn.h"
#include "Upstream.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

using namespace wexo::relay;

namespace {

constexpr int kTurn = 20;

QString screenshotBase64(int pngBytes, quint32 seed) {
    QByteArray png(pngBytes, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32*>(png.data()), png.size() / 4);
    return QString::fromLatin1(png.toBase64());
}

// Turns 1..kTurn-1 answered, and the question of turn kTurn; each with a screenshot.
std::pair<QList<ConversationTurn>, ConversationTurn> conversation(int pngBytes) {
    QList<ConversationTurn> earlier;
    for (int i = 1; i < kTurn; ++i)
        earlier.append({QStringLiteral("resp_%1").arg(i),
                        QStringLiteral("resp_%1").arg(i - 1),
                        i,
                        QStringLiteral("What does the dialog on this screen ask me to do, step %1?").arg(i),
                        screenshotBase64(pngBytes, quint32(i)),
                        QStringLiteral("The dialog asks you to confirm the change. ").repeated(12),
                        {}});
    ConversationTurn question{QStringLiteral("resp_%1").arg(kTurn),
                              earlier.last().id,
                              kTurn,
                              QStringLiteral("And now?"),
                              screenshotBase64(pngBytes, kTurn),
                              {},
                              {}};
    return {earlier, question};
}

QJsonObject userMessage(const ConversationTurn& turn) {
    return {
        {QStringLiteral("role"), QStringLiteral("user")},
        {QStringLiteral("content"),
         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                {QStringLiteral("text"), turn.prompt}},
                    QJsonObject{{QStringLiteral("type"), QStringLiteral("image_url")},
                                {QStringLiteral("image_url"),
                                 QJsonObject{{QStringLiteral("url"),
                                              QStringLiteral("data:image/png;base64,") + turn.image}}}}}}};
}

// The request as the relay built it before the history was bounded: every turn, every image.
QByteArray everythingReplayed(const QList<ConversationTurn>& earlier, const ConversationTurn& question) {
    QJsonArray messages;
    for (const ConversationTurn& turn : earlier) {
        messages.append(userMessage(turn));
        messages.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                    {QStringLiteral("content"), turn.output}});
    }
    messages.append(userMessage(question));
    return QJsonDocument(QJsonObject{{QStringLiteral("model"), QStringLiteral("llava")},
                                     {QStringLiteral("stream"), true},
                                     {QStringLiteral("messages"), messages}})
        .toJson(QJsonDocument::Compact);
}

// range(0): PNG bytes per screenshot; range(1): 0 everything replayed, 1 bounded.
void requestAtTurn20(benchmark::State& state) {
    const auto [earlier, question] = conversation(int(state.range(0)));
    Upstream upstream({QUrl(QStringLiteral("http://127.0.0.1:11434/v1")),
                       UpstreamKind::ChatCompletions,
                       QStringLiteral("llava"),
                       {},
                       32768});
    QByteArray body;
    for (auto _ : state) {
        body = state.range(1) == 0 ? everythingReplayed(earlier, question)
                                   : upstream.requestBody(earlier, question);
        benchmark::DoNotOptimize(body.constData());
    }
    state.counters["request_MB"] = double(body.size()) / 1e6;
    state.counters["images"] = double(body.count("data:image/png;base64,"));
}

BENCHMARK(requestAtTurn20)
    ->ArgNames({"png_bytes", "bounded"})
    ->ArgsProduct({{300'000, 1'000'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
