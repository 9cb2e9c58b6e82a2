// What a capture costs the main thread and the memory, on a real X server with a desktop of text
// and pictures: the longest stall of the event loop while a full-screen capture runs and while the
// area overlay opens, the time until the overlay is on the screen, and resident memory after a
// capture and after its question was sent. Anchors from the same run: the longest stall of the idle
// loop, a bare full-screen window's time to the screen, and the idle resident memory.
//
//   scripts/session --screen 3840x2160x24 -- build/bench/bench/bench_capture_cost
#include "area_selection/ScreenSelectionManager.h"
#include "capture/ScreenshotManager.h"
#include "capture/ScreenshotStore.h"
#include "chat_window/ScreenshotChatView.h"
#include "conversation/FakeAiClient.h"
#include "conversation/ScreenshotChatViewModel.h"
#include "platform/Platform.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdio>
#include <unistd.h>

using namespace wexo;
using namespace Qt::StringLiterals;

namespace {

double residentMB() {
    QFile statm(u"/proc/self/statm"_s);
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

void wait(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Waits until the X server has handled everything sent so far (the last frame's pixels).
void syncWithServer() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// The longest time the event loop did not turn, seen by a 1 ms timer.
class StallMonitor {
public:
    StallMonitor() {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(1);
        QObject::connect(&m_tick, &QTimer::timeout,
                         [this] { m_longest = qMax(m_longest, m_clock.restart()); });
    }
    void start() {
        m_longest = 0;
        m_clock.start();
        m_tick.start();
    }
    // Milliseconds.
    qint64 stop() {
        m_tick.stop();
        return qMax(m_longest, m_clock.elapsed());
    }

private:
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// A desktop with what screens show: text in several colours, a photo-like gradient, flat panels.
class Desktop : public QWidget {
public:
    Desktop()
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::BypassWindowManagerHint) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0xf4, 0xf4, 0xf2));
        QLinearGradient photo(0, 0, width() / 3.0, height() / 2.0);
        photo.setColorAt(0, QColor(0x2a, 0x6f, 0x97));
        photo.setColorAt(0.5, QColor(0xe9, 0xc4, 0x6a));
        photo.setColorAt(1, QColor(0x26, 0x46, 0x53));
        painter.fillRect(QRect(width() * 2 / 3, 0, width() / 3, height() / 2), photo);
        painter.fillRect(QRect(0, 0, width(), 40), QColor(0x30, 0x30, 0x38));
        painter.setFont(Theme::font(15));
        const QStringList words{u"capture"_s, u"settings"_s, u"the"_s, u"window"_s, u"of"_s,
                                u"QImage"_s,  u"render"_s,   u"42"_s,  u"a"_s,      u"report.pdf"_s};
        int n = 0;
        for (int y = 60; y < height(); y += 22) {
            QString line;
            for (int w = 0; w < 24; ++w)
                line += words[(n * 7 + w * 3 + y) % words.size()] + u' ';
            painter.setPen(QColor::fromHsv((n * 37) % 360, 120, 90));
            painter.drawText(20, y, line);
            ++n;
        }
    }
};

struct Screen {
    qint64 stall = 0;
    double ms = 0;
};

// From show() to the bare window's pixels on the server.
Screen bareWindowTime(QScreen* screen) {
    QWidget bare(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    bare.setAttribute(Qt::WA_OpaquePaintEvent);
    bare.setScreen(screen);
    bare.setGeometry(screen->geometry());
    bool painted = false;
    struct Watcher : QObject {
        bool* painted;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                *painted = true;
            return false;
        }
    } watcher;
    watcher.painted = &painted;
    bare.installEventFilter(&watcher);
    StallMonitor monitor;
    QElapsedTimer clock;
    clock.start();
    monitor.start();
    bare.show();
    while (!painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    syncWithServer();
    Screen result{monitor.stop(), clock.nsecsElapsed() / 1e6};
    bare.hide();
    wait(200);
    return result;
}

// From the request to the overlay's pixels on the server.
Screen overlayTime() {
    bool painted = false;
    struct Watcher : QObject {
        bool* painted;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint && watched == ScreenSelectionManager::overlayWindow())
                *painted = true;
            return false;
        }
    } watcher;
    watcher.painted = &painted;
    qApp->installEventFilter(&watcher);
    StallMonitor monitor;
    QElapsedTimer clock;
    clock.start();
    monitor.start();
    ScreenSelectionManager::startSelection(nullptr, [](const QRectF&, const QImage&) {});
    while (!painted && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    syncWithServer();
    Screen result{monitor.stop(), clock.nsecsElapsed() / 1e6};
    qApp->removeEventFilter(&watcher);
    if (QWidget* overlay = ScreenSelectionManager::overlayWindow())
        overlay->close();
    wait(300);
    return result;
}

// A full-screen capture into the store, until its image is encoded for sending.
Screen fullCapture() {
    StallMonitor monitor;
    QElapsedTimer clock;
    clock.start();
    monitor.start();
    bool done = false;
    ScreenshotManager::shared().captureAndStore(nullptr, std::nullopt, [&](const CaptureResult& result) {
        if (!std::holds_alternative<QImage>(result))
            std::fprintf(stderr, "the capture failed\n");
        ScreenshotStore::shared().requestPendingImageBase64(qApp,
                                                            [&](std::optional<QString>) { done = true; });
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return {monitor.stop(), clock.nsecsElapsed() / 1e6};
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Theme::registerFonts();
    QScreen* screen = QGuiApplication::primaryScreen();
    std::printf("Screen %dx%d at scale %.1f\n", screen->geometry().width(), screen->geometry().height(),
                screen->devicePixelRatio());

    Desktop desktop;
    desktop.setGeometry(screen->geometry());
    desktop.show();
    // The capture and the overlay over this session's platform, as the application wires them.
    Platform platform(SessionKind::X11);
    ScreenshotManager::shared().setGrabberFactory(platform.grabberFactory());
    ScreenSelectionManager::setWindowHints(platform.windowHints());
    ScreenshotChatView chat(std::make_unique<ScreenshotChatViewModel>(
        std::make_shared<FakeAiClient>(std::chrono::milliseconds(10)), ScreenshotStore::shared()));
    chat.resize(ScreenshotChatView::idealWidth, ScreenshotChatView::idealHeight);
    chat.move(screen->geometry().topLeft() + QPoint(100, 100));
    chat.show();
    wait(1000);

    StallMonitor idleMonitor;
    idleMonitor.start();
    wait(1000);
    const qint64 idleStall = idleMonitor.stop();
    const double idle = residentMB();

    const Screen capture = fullCapture();
    wait(500);
    const double afterCapture = residentMB();

    ScreenshotChatViewModel& model = chat.viewModel();
    model.setMessageText(u"What is on my screen?"_s);
    model.sendMessage();
    while (model.isLoading() || model.messages().isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    wait(1000);
    const double afterSend = residentMB();

    const Screen bare = bareWindowTime(screen);
    const Screen overlay = overlayTime();

    std::printf("%-44s %10s %10s\n", "", "figure", "anchor");
    std::printf("%-44s %10lld %10lld  (idle loop)\n", "longest stall, full capture (ms)", capture.stall,
                idleStall);
    std::printf("%-44s %10.1f\n", "full capture until encoded (ms)", capture.ms);
    std::printf("%-44s %10lld %10lld  (bare window)\n", "longest stall, overlay opening (ms)", overlay.stall,
                bare.stall);
    std::printf("%-44s %10.1f %10.1f  (bare window)\n", "overlay on screen after request (ms)", overlay.ms,
                bare.ms);
    std::printf("%-44s %10.1f %10.1f  (idle)\n", "resident MB after the capture", afterCapture, idle);
    std::printf("%-44s %10.1f %10.1f  (idle)\n", "resident MB after sending it", afterSend, idle);
    std::printf("resident growth: +%.1f MB after the capture, +%.1f MB after sending\n", afterCapture - idle,
                afterSend - idle);
    return 0;
}
