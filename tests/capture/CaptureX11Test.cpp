// Captures the real X server's screen (Xvfb) while a window of known colours covers it.

#include "capture/ScreenshotManager.h"
#include "capture/ScreenshotStore.h"
#include "capture/X11ScreenGrabber.h"
#include "platform/Platform.h"
#include "support/ScreenWindows.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace wexo;
using namespace wexo::test;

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

private:
    QScreen* m_screen = nullptr;
    std::unique_ptr<QuadrantWindow> m_window;

private:
    Platform m_platform{SessionKind::X11};
};

QTEST_MAIN(CaptureX11Test)
#include "CaptureX11Test.moc"
