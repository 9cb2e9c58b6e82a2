// PNG encoding of realistic screenshots: Qt's default PNG writer against each zlib level, and the
// settings the capture uses (ScreenshotItem::encodePng). Reports time and bytes per image.
//
//   bench_png_encoding --benchmark_counters_tabular=true

#include "capture/ScreenshotItem.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace wexo;

namespace {

// A desktop at the given size: a dark editor full of text, a light browser page with text and
// buttons, a gradient wallpaper strip and a photo-like region with smooth shapes and sensor noise.
QImage screenshot(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const int w = size.width();
    const int h = size.height();
    // Sizes are laid out for 1080 rows and scaled by height: scale is 1.0 at 1920x1080 and 2.0 at
    // 3840x2160, so both images share one layout.
    const qreal scale = h / 1080.0;

    QLinearGradient wallpaper(0, 0, w, h);
    wallpaper.setColorAt(0, QColor(32, 58, 96));
    wallpaper.setColorAt(1, QColor(160, 92, 140));
    // The image starts uninitialised; this wallpaper fill covers every pixel before anything else
    // is drawn.
    painter.fillRect(image.rect(), wallpaper);

    QFont font = painter.font();
    font.setPixelSize(qRound(14 * scale));
    painter.setFont(font);
    const int line = qRound(19 * scale);
    // A fixed seed draws the same words, indents and noise for a given size on every run, so byte
    // counts compare across runs and encoders.
    QRandomGenerator random(7);
    const QStringList words = {
        QStringLiteral("const"),     QStringLiteral("auto"),    QStringLiteral("image"),
        QStringLiteral("return"),    QStringLiteral("screen"),  QStringLiteral("(frame);"),
        QStringLiteral("if"),        QStringLiteral("{"),       QStringLiteral("}"),
        QStringLiteral("QRect"),     QStringLiteral("capture"), QStringLiteral("=="),
        QStringLiteral("selection"), QStringLiteral("area,"),   QStringLiteral("nullptr")};
    // Fills the area, then writes a line every line pixels, each indented by 0 to 5 steps of 16
    // px, with random words and inks until the right margin (80 px, scaled) or a 1-in-9 chance per
    // word ends it early, which gives ragged, code-like lines.
    auto text = [&](QRect area, QColor background, QList<QColor> inks) {
        painter.fillRect(area, background);
        for (int y = area.top() + line; y < area.bottom(); y += line) {
            int x = area.left() + 8 * qRound(scale) + int(random.bounded(6)) * 16;
            while (x < area.right() - 80 * scale) {
                const QString& word = words[random.bounded(int(words.size()))];
                painter.setPen(inks[random.bounded(int(inks.size()))]);
                painter.drawText(x, y, word);
                x += painter.fontMetrics().horizontalAdvance(word + QLatin1Char(' '));
                if (random.bounded(9) == 0)
                    break;
            }
        }
    };
    // The editor takes the left half down to 9/10 of the height, where the task bar begins.
    const QRect editor(0, 0, w / 2, h * 9 / 10);
    text(editor, QColor(30, 30, 30),
         {QColor(212, 212, 212), QColor(86, 156, 214), QColor(206, 145, 120), QColor(106, 153, 85)});
    const QRect page(w / 2, 0, w / 2, h / 2);
    text(page, Qt::white, {QColor(32, 33, 36), QColor(26, 13, 171), QColor(95, 99, 104)});
    // At scale 1 the six 110 px buttons, 130 px apart, span 20 to 780 px from the page's left,
    // inside its 960 px width; at scale 2 they end at 1540 of 1920.
    for (int i = 0; i < 6; ++i) {
        const QRect button(page.left() + 20 + i * 130 * scale, page.bottom() - 50 * scale, 110 * scale,
                           32 * scale);
        painter.setBrush(QColor(66, 133, 244));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(button, 6 * scale, 6 * scale);
        painter.setPen(Qt::white);
        painter.drawText(button, Qt::AlignCenter, QStringLiteral("Button %1").arg(i));
    }

    // Photo: smooth light and colour with per-pixel noise, as a camera picture has.
    const QRect photo(w / 2, h / 2, w / 2, h * 4 / 10);
    // Written straight into the scan lines: u and v run from 0 to just under 1 across the region,
    // and noise from -8 to 8 is added per channel, then clamped to 0..255.
    for (int y = photo.top(); y <= photo.bottom(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = photo.left(); x <= photo.right(); ++x) {
            const double u = double(x - photo.left()) / photo.width();
            const double v = double(y - photo.top()) / photo.height();
            const double shade = 0.5 + 0.25 * std::sin(u * 9 + v * 4) + 0.2 * std::cos(v * 13 - u * 3);
            const int noise = int(random.bounded(17)) - 8;
            row[x] = qRgb(qBound(0, int(200 * shade * (1 - v * 0.4)) + noise, 255),
                          qBound(0, int(170 * shade + 40 * u) + noise, 255),
                          qBound(0, int(120 * shade + 90 * v) + noise, 255));
        }
    }
    // Centred at (1536, 756) in full HD, inside the photo; fillRect clips the glow to the photo's
    // rectangle as it fades from alpha 120 to 0.
    QRadialGradient glow(w * 0.8, h * 0.7, h * 0.2);
    glow.setColorAt(0, QColor(255, 240, 200, 120));
    glow.setColorAt(1, QColor(255, 240, 200, 0));
    painter.fillRect(photo, glow);

    // Task bar.
    painter.fillRect(QRect(0, h * 9 / 10, w, h - h * 9 / 10), QColor(20, 21, 23));
    return image;
}

// Each image is built once, on first use, and shared by all benchmarks; any width other than 1920
// returns the 3840x2160 one.
const QImage& screenshotOf(int width) {
    static const QImage fullHd = screenshot({1920, 1080});
    static const QImage uhd = screenshot({3840, 2160});
    return width == 1920 ? fullHd : uhd;
}

// A negative quality leaves the writer's own setting; the returned bytes hold the complete PNG.
QByteArray encodeWithQuality(const QImage& image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (quality >= 0)
        writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// range(0): width; range(1): Qt's PNG quality, -1 for the writer's default.
void qtWriter(benchmark::State& state) {
    const QImage& image = screenshotOf(int(state.range(0)));
    QByteArray bytes;
    for (auto _ : state)
        benchmark::DoNotOptimize(bytes = encodeWithQuality(image, int(state.range(1))));
    state.counters["bytes"] = double(bytes.size());
}

// Same measurement as qtWriter, through the encoder the capture uses, so its time and size sit
// next to each zlib level.
void captureEncoder(benchmark::State& state) {
    const QImage& image = screenshotOf(int(state.range(0)));
    QByteArray bytes;
    for (auto _ : state)
        benchmark::DoNotOptimize(bytes = ScreenshotItem::encodePng(image));
    state.counters["bytes"] = double(bytes.size());
}

// Times the PNG encoding plus its Base64 text; no size is reported.
void captureEncoderWithBase64(benchmark::State& state) {
    const QImage& image = screenshotOf(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ScreenshotItem::encodeBase64Png(image));
}

// Qt maps quality q to zlib level (100 - q) * 9 / 91; these are levels 9 down to 0.
const std::vector<int64_t> qualities = {-1, 0, 11, 22, 33, 44, 55, 66, 78, 89, 100};

} // namespace

// Two widths times eleven qualities give 22 runs, each run for at least half a second.
BENCHMARK(qtWriter)
    ->ArgsProduct({{1920, 3840}, qualities})
    ->ArgNames({"width", "quality"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
BENCHMARK(captureEncoder)->Arg(1920)->Arg(3840)->ArgName("width")->Unit(benchmark::kMillisecond);
BENCHMARK(captureEncoderWithBase64)->Arg(1920)->Arg(3840)->ArgName("width")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Fonts need a GUI application; no window is ever shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
