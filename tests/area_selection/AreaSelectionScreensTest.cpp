// The overlay on Qt's offscreen platform with three screens (tests/capture/screens.json): one at
// 0,0, one whose origin is not 0,0 and one scaled 2x.

#include "SelectionProbe.h"
#include "area_selection/ScreenSelectionManager.h"
#include "capture/ScreenshotManager.h"
#include "platform/Platform.h"
#include "support/ScreenWindows.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>

using namespace wexo;
using namespace wexo::test;

namespace {

// A frame of one colour per screen, so a frame tells which screen it was taken of. The offscreen
// platform grabs in global coordinates where xcb takes them relative to the screen; real X11
// frames of screens off the origin are tested in test_area_selection_monitors.
class ScreenColourGrabber : public ScreenGrabber {
public:
    // Hue is the screen's index in QGuiApplication::screens() times 100, so the three screens get
    // hues 0, 100 and 200 at equal saturation and value, and a single pixel tells which screen a
    // frame shows.
    static QColor colourOf(const QScreen* screen) {
        return QColor::fromHsv(int(QGuiApplication::screens().indexOf(screen)) * 100, 200, 200);
    }

    // Fills a frame of the screen's logical geometry size with that screen's colour and emits it
    // from a zero-delay timer, so frameArrived comes on a later event-loop turn, after start has
    // returned; the timer is tied to this grabber and does not fire once the grabber is destroyed.
    std::optional<QString> start(QScreen* screen) override {
        QImage frame(screen->geometry().size(), QImage::Format_RGB32);
        frame.fill(colourOf(screen));
        QTimer::singleShot(0, this, [this, frame] { emit frameArrived(frame); });
        return std::nullopt;
    }
    std::optional<QString> stop() override { return std::nullopt; }
    std::chrono::milliseconds frameWait() const override { return std::chrono::seconds(1); }
};

// Polls with QTest::qWaitFor until the manager holds an overlay that is visible; on timeout it
// returns null, which every caller rejects with QVERIFY.
ScreenSelectionOverlay* waitForOverlay() {
    if (!QTest::qWaitFor([] {
            return ScreenSelectionManager::overlayWindow() &&
                   ScreenSelectionManager::overlayWindow()->isVisible();
        }))
        return nullptr;
    return ScreenSelectionManager::overlayWindow();
}

} // namespace

class AreaSelectionScreensTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The rows below find their screens by name, so the run fails here first if the offscreen
        // platform did not provide all three.
        QCOMPARE(QGuiApplication::screens().size(), 3);
        // From here every capture the manager starts uses ScreenColourGrabber, so each overlay
        // freezes a solid frame of its own screen's colour.
        ScreenshotManager::shared().setGrabberFactory([] { return std::make_unique<ScreenColourGrabber>(); });
        ScreenSelectionManager::setWindowHints(m_platform.windowHints());
    }

    // The overlay's dimmed frame is what the painter makes of the frame under the dimming colour,
    // pixel for pixel, at any size and pixel ratio.
    void dimmedFrameIsThePaintersDimming_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qreal>("ratio");
        // At 256 by 256, x and y each run through 0 to 255, so red and green take every channel
        // value.
        QTest::newRow("every channel value") << QSize(256, 256) << 1.0;
        // At ratio 2 the device-independent size is 1024 by 512, the rectangle the painter fills
        // below, which still covers all 2048 by 1024 pixels.
        QTest::newRow("a large frame at scale 2") << QSize(2048, 1024) << 2.0;
    }
    void dimmedFrameIsThePaintersDimming() {
        QFETCH(QSize, size);
        QFETCH(qreal, ratio);
        QImage frame(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                frame.setPixel(x, y, qRgb(x & 0xff, y & 0xff, (x + 3 * y) & 0xff));
        frame.setDevicePixelRatio(ratio);
        // copy() gives the reference image its own pixels, so painting on it cannot change frame.
        QImage painted = frame.copy();
        QPainter painter(&painted);
        painter.fillRect(QRectF(QPointF(), painted.deviceIndependentSize()),
                         QColor::fromRgbF(0, 0, 0, ScreenSelectionOverlay::dimmingOpacity));
        painter.end();

        const QImage dimmed = ScreenSelectionOverlay::dimmedFrame(frame);
        QCOMPARE(dimmed.format(), QImage::Format_RGB32);
        QCOMPARE(dimmed.devicePixelRatio(), ratio);
        QCOMPARE(dimmed, painted);
        // frame itself is unchanged by dimmedFrame: pixel (200, 100) still holds 200, 100 and (200
        // + 300) & 0xff = 244.
        QCOMPARE(frame.pixel(200, 100), qRgb(200, 100, 244));
    }

    void overlayCoversItsScreenAndReportsScreenCoordinates_data() {
        QTest::addColumn<QString>("screenName");
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QRectF>("expected");
        QTest::newRow("primary") << QStringLiteral("primary") << QPoint(10, 20) << QPoint(110, 70)
                                 << QRectF(10, 20, 100, 50);
        // The same drag on the offset screen gives the same rectangle as on the primary one, so
        // the area is relative to the overlay, not in global coordinates.
        QTest::newRow("origin not 0,0")
            << QStringLiteral("offset") << QPoint(10, 20) << QPoint(110, 70) << QRectF(10, 20, 100, 50);
        QTest::newRow("origin not 0,0, upwards")
            << QStringLiteral("offset") << QPoint(110, 70) << QPoint(10, 20) << QRectF(10, 20, 100, 50);
        // On the 2x screen points are logical: a drag from (300, 200) up-left to (40, 30)
        // normalizes to 40, 30 with size 260 by 170.
        QTest::newRow("scaled 2x") << QStringLiteral("hidpi") << QPoint(300, 200) << QPoint(40, 30)
                                   << QRectF(40, 30, 260, 170);
        // Dragging from (30, 30) past the top-left to (-20, -10) keeps the negative origin: 50 by
        // 40 starting at -20, -10.
        QTest::newRow("beyond the top-left edge, not clamped")
            << QStringLiteral("offset") << QPoint(30, 30) << QPoint(-20, -10) << QRectF(-20, -10, 50, 40);
    }

    void overlayCoversItsScreenAndReportsScreenCoordinates() {
        QFETCH(QString, screenName);
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(QRectF, expected);
        QScreen* screen = screenNamed(screenName);
        QVERIFY(screen);
        auto [probe, completion] = SelectionProbe::make();
        ScreenSelectionManager::startSelection(screen, completion);
        ScreenSelectionOverlay* overlay = waitForOverlay();
        QVERIFY(overlay);
        QVERIFY(QTest::qWaitForWindowExposed(overlay));
        QCOMPARE(overlay->screen(), screen);
        QCOMPARE(overlay->geometry(), screen->geometry());
        QVERIFY(overlay->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(overlay->windowFlags() & Qt::WindowStaysOnTopHint);
        // The frozen frame is a frame of this screen.
        QCOMPARE(overlay->frozenFrame().size(), screen->geometry().size());
        QCOMPARE(overlay->frozenFrame().pixel(50, 50), ScreenColourGrabber::colourOf(screen).rgb());

        QTest::mousePress(overlay, Qt::LeftButton, {}, from);
        QTest::mouseMove(overlay, (from + to) / 2);
        QTest::mouseMove(overlay, to);
        // While the button is still down the overlay already holds the normalized rectangle of the
        // press point and the current point.
        QCOMPARE(overlay->selectionRect(), QRectF(QPointF(from), QPointF(to)).normalized());
        QTest::mouseRelease(overlay, Qt::LeftButton, {}, to);

        QCOMPARE(probe->calls, 1);
        QCOMPARE(*probe->area, expected);
        // The frame handed to the completion has the screen's logical size, on the 2x screen as
        // well.
        QCOMPARE(probe->frame.size(), screen->geometry().size());
        // Right after the release the manager holds no overlay, and after a 20 ms wait the
        // completion has still run only once.
        QVERIFY(ScreenSelectionManager::overlayWindow() == nullptr);
        QTest::qWait(20);
        QCOMPARE(probe->calls, 1);
    }

private:
    Platform m_platform{SessionKind::X11};
};

QTEST_MAIN(AreaSelectionScreensTest)
#include "AreaSelectionScreensTest.moc"
