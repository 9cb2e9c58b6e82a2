// Captures the real X server's screen (Xvfb) while a window of known colours covers it.

#include "capture/ScreenshotManager.h"
#include "capture/ScreenshotStore.h"
#include "capture/X11ScreenGrabber.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTest>

using namespace wexo;

namespace {

const QRgb topLeft = qRgb(255, 0, 0);
const QRgb topRight = qRgb(0, 255, 0);
const QRgb bottomLeft = qRgb(0, 0, 255);
const QRgb bottomRight = qRgb(255, 255, 0);

class QuadrantWindow : public QRasterWindow {
public:
    explicit QuadrantWindow(QScreen* screen) {
        setFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setScreen(screen);
        setGeometry(screen->geometry());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const int w = width() / 2;
        const int h = height() / 2;
        painter.fillRect(0, 0, w, h, QColor(topLeft));
        painter.fillRect(w, 0, width() - w, h, QColor(topRight));
        painter.fillRect(0, h, w, height() - h, QColor(bottomLeft));
        painter.fillRect(w, h, width() - w, height() - h, QColor(bottomRight));
    }
};

} // namespace

class CaptureX11Test : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        m_screen = QGuiApplication::primaryScreen();
        m_window = std::make_unique<QuadrantWindow>(m_screen);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Exposed is not yet painted on the X server: wait until a grab shows the colours.
        QTRY_COMPARE(X11ScreenGrabber::grab(m_screen).pixel(10, 10), topLeft);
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
        QCOMPARE(image.pixel(w / 4, h * 3 / 4), bottomLeft);
        QCOMPARE(image.pixel(w * 3 / 4, h / 4), topRight);
        QCOMPARE(image.pixel(w * 3 / 4, h * 3 / 4), bottomRight);
        QCOMPARE(image.pixel(0, 0), topLeft);
        QCOMPARE(image.pixel(w - 1, h - 1), bottomRight);
        // Around the pointer only the window's colour.
        for (int y = pointer.y() - 32; y < pointer.y() + 32; ++y)
            for (int x = pointer.x() - 32; x < pointer.x() + 32; ++x)
                if (image.pixel(x, y) != topLeft)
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
        QCOMPARE(image.pixel(0, 0), topLeft);
        QCOMPARE(image.pixel(49, 29), topLeft);
        QCOMPARE(image.pixel(50, 29), topRight);
        QCOMPARE(image.pixel(49, 30), bottomLeft);
        QCOMPARE(image.pixel(99, 59), bottomRight);
    }

private:
    QScreen* m_screen = nullptr;
    std::unique_ptr<QuadrantWindow> m_window;
};

QTEST_MAIN(CaptureX11Test)
#include "CaptureX11Test.moc"
