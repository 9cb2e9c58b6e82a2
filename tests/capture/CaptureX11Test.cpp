// Captures the real X server's screen (Xvfb) while a window of known colours covers it.

#include "capture/ScreenshotManager.h"
#include "capture/ScreenshotStore.h"
#include "capture/X11ScreenGrabber.h"
#include "platform/Platform.h"
#include "support/ScreenWindows.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <xcb/xcb.h>

using namespace wexo;
using namespace wexo::test;

namespace {

// Covers the screen with one image, above the quadrants.
class ImageWindow : public QRasterWindow {
public:
    ImageWindow(QScreen* screen, QImage image)
        : m_image(std::move(image)) {
        setFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setScreen(screen);
        setGeometry(screen->geometry());
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, m_image); }

private:
    QImage m_image;
};

} // namespace

class CaptureX11Test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ScreenshotManager::shared().setGrabberFactory(m_platform.grabberFactory());
        m_screen = QGuiApplication::primaryScreen();
        m_window = std::make_unique<QuadrantWindow>(m_screen, Qt::WindowStaysOnTopHint);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Exposed is not yet painted on the X server: wait until a grab shows the colours.
        QTRY_COMPARE(X11ScreenGrabber::grabDevicePixels(m_screen).pixel(10, 10), quadrantTopLeft);
    }

    void fullScreenHasTheScreenSizeColoursAndNoPointer() {
        const QSize size = m_screen->geometry().size();
        const QPoint pointer(size.width() / 4, size.height() / 4);
        QCursor::setPos(m_screen, pointer);
        QTRY_COMPARE(QCursor::pos(m_screen), pointer);

        std::optional<CaptureResult> result;
        ScreenshotManager::shared().captureAndStore(nullptr, std::nullopt,
                                                    [&](const CaptureResult& r) { result = r; });
        QTRY_VERIFY(result);
        QVERIFY(std::holds_alternative<QImage>(*result));
        const QImage image = ScreenshotStore::shared().newScreenshot()->image();
        QCOMPARE(image.size(), size);
        QCOMPARE(image.format(), QImage::Format_RGB32);
        const int w = size.width();
        const int h = size.height();
        QCOMPARE(image.pixel(w / 4, h * 3 / 4), quadrantBottomLeft);
        QCOMPARE(image.pixel(w * 3 / 4, h / 4), quadrantTopRight);
        QCOMPARE(image.pixel(w * 3 / 4, h * 3 / 4), quadrantBottomRight);
        QCOMPARE(image.pixel(0, 0), quadrantTopLeft);
        QCOMPARE(image.pixel(w - 1, h - 1), quadrantBottomRight);
        // Around the pointer only the window's colour.
        for (int y = pointer.y() - 32; y < pointer.y() + 32; ++y)
            for (int x = pointer.x() - 32; x < pointer.x() + 32; ++x)
                if (image.pixel(x, y) != quadrantTopLeft)
                    QFAIL(qPrintable(QStringLiteral("pointer or other pixel at %1,%2").arg(x).arg(y)));
    }

    void areaCaptureCropsTheScreen() {
        const QSize size = m_screen->geometry().size();
        const QRectF area(size.width() / 2 - 50, size.height() / 2 - 30, 100, 60);
        std::optional<CaptureResult> result;
        ScreenshotManager::shared().captureAndStore(m_screen, area,
                                                    [&](const CaptureResult& r) { result = r; });
        QTRY_VERIFY(result);
        const QImage image = ScreenshotStore::shared().newScreenshot()->image();
        QCOMPARE(image.size(), QSize(100, 60));
        QCOMPARE(image.pixel(0, 0), quadrantTopLeft);
        QCOMPARE(image.pixel(49, 29), quadrantTopLeft);
        QCOMPARE(image.pixel(50, 29), quadrantTopRight);
        QCOMPARE(image.pixel(49, 30), quadrantBottomLeft);
        QCOMPARE(image.pixel(99, 59), quadrantBottomRight);
    }

    // The screen is read in parts: a pattern whose every row and column differ comes back whole,
    // each pixel in its place.
    void everyPixelArrivesInPlace() {
        const QSize size = m_screen->geometry().size();
        QImage pattern(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                pattern.setPixel(x, y, qRgb(x & 0xff, y & 0xff, (x >> 8) | ((y >> 8) << 4)));
        ImageWindow window(m_screen, pattern);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QImage frame;
        QTRY_VERIFY((frame = X11ScreenGrabber::grabDevicePixels(m_screen)).pixel(1, 1) ==
                    pattern.pixel(1, 1));
        QCOMPARE(frame.format(), QImage::Format_RGB32);
        QCOMPARE(frame, pattern);
    }

    // The grab runs elsewhere: while another client holds the X server, the main loop goes on
    // turning and no frame comes; once the server is free the frame arrives.
    void grabLeavesTheMainThreadFree() {
        xcb_connection_t* connection =
            qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        const auto sync = [connection] {
            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        };
        xcb_grab_server(connection);
        sync();
        auto ungrab = qScopeGuard([&] {
            xcb_ungrab_server(connection);
            sync();
        });

        X11ScreenGrabber grabber;
        QSignalSpy frames(&grabber, &ScreenGrabber::frameArrived);
        QVERIFY(!grabber.start(m_screen));
        int turns = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
        ticker.start(1);
        QTRY_VERIFY(turns >= 50);
        QCOMPARE(frames.count(), 0);

        ungrab.dismiss();
        xcb_ungrab_server(connection);
        sync();
        QTRY_COMPARE(frames.count(), 1);
        const QImage frame = frames.first().first().value<QImage>();
        QCOMPARE(frame.deviceIndependentSize().toSize(), m_screen->geometry().size());
        QCOMPARE(frame.format(), QImage::Format_RGB32);
        QCOMPARE(frame.pixel(0, 0), quadrantTopLeft);
        QCOMPARE(frame.pixel(frame.width() - 1, frame.height() - 1), quadrantBottomRight);
    }

    // Stopping while the read runs waits for it: the frame arrives before stop() returns, and
    // nothing comes afterwards.
    void stopDeliversTheReadInFlightThenNothing() {
        X11ScreenGrabber grabber;
        QSignalSpy frames(&grabber, &ScreenGrabber::frameArrived);
        QVERIFY(!grabber.start(m_screen));
        QVERIFY(!grabber.stop());
        QCOMPARE(frames.count(), 1);
        QCOMPARE(frames.first().first().value<QImage>().pixel(0, 0), quadrantTopLeft);
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        QTest::qWait(50);
        QCOMPARE(frames.count(), 1);
    }

private:
    QScreen* m_screen = nullptr;
    std::unique_ptr<QuadrantWindow> m_window;

private:
    Platform m_platform{SessionKind::X11};
};

QTEST_MAIN(CaptureX11Test)
#include "CaptureX11Test.moc"
