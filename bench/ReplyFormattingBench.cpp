// Formatting and layout cost of a streamed reply, and of a line full of unmatched markers.
// Run under an X server or with QT_QPA_PLATFORM=offscreen.
#include "chat_window/MessageBubbleView.h"
#include "chat_window/MessageTextDocument.h"
#include "chat_window/ReplyTextFormatter.h"
#include "conversation/ChatMessage.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QTextDocument>

#include <benchmark/benchmark.h>

using namespace wexo;
using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype replyLength = 20000;
constexpr qsizetype pieceLength = 10; // 2,000 pieces
constexpr int bubbleWidth = 476;      // a 500-wide chat window less the list's trailing padding

// A reply as models write them: headings, paragraphs with inline markup, lists, tasks, quotes.
QString realisticReply() {
    const QString paragraph =
        u"The **configuration** file lives in `~/.config/app/settings.ini` and is read once at start-up. "
        "If a value is missing, the *default* applies; see [the manual](https://example.org/manual#config) "
        "for every key. Changing ~~the cache size~~ the pool size needs a restart, while _log levels_ are "
        "picked up at once. Paths may contain spaces, and values are trimmed before use.\n"_s;
    QString text;
    for (int section = 1; text.size() < replyLength; ++section) {
        text += u"## Step %1: check the settings\n"_s.arg(section);
        text += paragraph;
        text += u"\n- open the file with `nano`\n- set **threads** to 4\n  - keep `cache=on`\n"
                "- [ ] restart the service\n- [x] back up the old file\n"_s;
        text += u"1. Run `app --check`\n2. Read the report, then see ![the chart](chart.png)\n"_s;
        text += u"> Note: the service must be **stopped** first.\n\n"_s;
        text += paragraph + u"\n---\n"_s;
    }
    return text.left(replyLength);
}

// The per-piece cost once the reply has reached 20,000 characters: the last 200 pieces of the
// 2,000, formatted and laid out in the reply bubble.
void BM_StreamedPieceAt20k(benchmark::State& state) {
    const QString reply = realisticReply();
    const double start = ChatMessage::now();
    MessageBubbleView bubble(ChatMessage::replyPlaceholder());
    bubble.resize(bubbleWidth, 100);
    const qsizetype from = replyLength - 200 * pieceLength;
    bubble.setMessage(ChatMessage::streamedReply(reply.left(from), start, false));
    qsizetype length = from;
    for (auto _ : state) {
        if (length >= replyLength) {
            state.PauseTiming();
            length = from;
            bubble.setMessage(ChatMessage::streamedReply(reply.left(length), start, false));
            state.ResumeTiming();
        }
        length += pieceLength;
        bubble.setMessage(ChatMessage::streamedReply(reply.left(length), start, false));
        benchmark::DoNotOptimize(bubble.heightForWidth(bubbleWidth));
    }
}
BENCHMARK(BM_StreamedPieceAt20k)->Unit(benchmark::kMillisecond);

// The whole stream: 2,000 pieces growing to 20,000 characters.
void BM_WholeStream(benchmark::State& state) {
    const QString reply = realisticReply();
    for (auto _ : state) {
        const double start = ChatMessage::now();
        MessageBubbleView bubble(ChatMessage::replyPlaceholder());
        bubble.resize(bubbleWidth, 100);
        for (qsizetype length = pieceLength; length <= replyLength; length += pieceLength) {
            bubble.setMessage(ChatMessage::streamedReply(reply.left(length), start, false));
            benchmark::DoNotOptimize(bubble.heightForWidth(bubbleWidth));
        }
    }
    state.counters["per_piece"] =
        benchmark::Counter(double(replyLength / pieceLength),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WholeStream)->Unit(benchmark::kMillisecond)->Iterations(3);

// For comparison: formatting the whole 20,000 characters again and laying out a fresh document,
// as a piece would cost without the incremental document.
void BM_WholeReformatAt20k(benchmark::State& state) {
    const QString reply = realisticReply();
    for (auto _ : state) {
        QTextDocument document;
        document.setDocumentMargin(0);
        document.setDefaultFont(Theme::font(Theme::textSize));
        document.setTextWidth(bubbleWidth - 24);
        QTextCursor cursor(&document);
        insertStyledText(cursor, formatMessageText(reply));
        benchmark::DoNotOptimize(document.size());
    }
}
BENCHMARK(BM_WholeReformatAt20k)->Unit(benchmark::kMillisecond);

// 50,000 characters of markers that never find their partner: every "[" finds a "](" but no ")",
// and "~" and "![" start searches too; a left-to-right search per position is quadratic here.
void BM_UnmatchedMarkerLine(benchmark::State& state) {
    const QString line = u"[a](b ~c ![d "_s.repeated(50000 / 13 + 1).left(50000);
    for (auto _ : state)
        benchmark::DoNotOptimize(formatMessageText(line));
}
BENCHMARK(BM_UnmatchedMarkerLine)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    Theme::registerFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
