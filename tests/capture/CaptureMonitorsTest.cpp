// Captures every monitor of a desktop with several RandR monitors on a real X server, the primary
// one not always at the origin. Runs once at scale 1 and once with QT_SCALE_FACTOR=2.

#include "capture/ScreenshotManager.h"
#include "capture/X11ScreenGrabber.h"
#include "platform/Platform.h"
#include "support/RandrMonitors.h"
#include "support/ScreenWindows.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace wexo;
using namespace wexo::test;

// Registering the metatype lets QList<Monitor> serve as a QTest data column.
Q_DECLARE_METATYPE(QList<wexo::test::Monitor>)

namespace {

// Starts an asynchronous capture and waits up to 5 s for the callback. It returns a null image on
// timeout or when the result holds something other than a QImage, so the size checks fail instead
// of the test hanging.
QImage capture(QScreen* screen, std::optional<QRectF> area) {
    std::optional<CaptureResult> result;
    ScreenshotManager::shared().captureScreenshot(screen, area, [&](const CaptureResult& r) { result = r; });
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 5000) ||
        !std::holds_alternative<QImage>(*result))
        return {};
    return std::get<QImage>(*result);
}

} // namespace

class CaptureMonitorsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // Captures then go through the grabber factory of the X11 platform held in m_platform.
        ScreenshotManager::shared().setGrabberFactory(m_platform.grabberFactory());
    }

    void everyMonitorShowsItsOwnPixels_data() {
        QTest::addColumn<QList<Monitor>>("monitors");
        const Monitor primary{QStringLiteral("P"), {0, 0, 1920, 1080}, true};
        // The last two rows put the primary at x = 1280 rather than the origin, so a monitor's
        // place on the desktop and its order in the list differ.
        QTest::newRow("second right of the primary")
            << QList<Monitor>{primary, {QStringLiteral("R"), {1920, 0, 1280, 1024}}};
        QTest::newRow("second below the primary")
            << QList<Monitor>{primary, {QStringLiteral("B"), {0, 1080, 1600, 900}}};
        QTest::newRow("second left of the primary") << QList<Monitor>{
            {QStringLiteral("L"), {0, 0, 1280, 1024}}, {QStringLiteral("P"), {1280, 0, 1920, 1080}, true}};
        QTest::newRow("three monitors, primary in the middle")
            << QList<Monitor>{{QStringLiteral("L"), {0, 200, 1280, 1024}},
                              {QStringLiteral("P"), {1280, 0, 1920, 1080}, true},
                              {QStringLiteral("R"), {3200, 100, 1600, 900}}};
    }

    // Each monitor shows the four quadrant colours; full and area captures of each show exactly
    // them, at the screen's logical size.
    void everyMonitorShowsItsOwnPixels() {
        QFETCH(QList<Monitor>, monitors);
        QVERIFY(setMonitors(monitors));
        // One quadrant window per screen, kept alive until the row ends so every screen stays
        // painted.
        std::vector<std::unique_ptr<QuadrantWindow>> windows;
        for (QScreen* screen : QGuiApplication::screens()) {
            windows.push_back(std::make_unique<QuadrantWindow>(screen));
            windows.back()->show();
            QVERIFY(QTest::qWaitForWindowExposed(windows.back().get()));
        }
        for (QScreen* screen : QGuiApplication::screens()) {
            // Geometry is in logical pixels. Under QT_SCALE_FACTOR=2 the device has twice as many,
            // yet captures are expected at the logical size with a device pixel ratio of 1.0.
            const QSize size = screen->geometry().size();
            const int w = size.width();
            const int h = size.height();
            // Shown once the screen's last pixel has the last quadrant's colour.
            QTRY_COMPARE(
                [screen] {
                    const QImage shown = X11ScreenGrabber::grabDevicePixels(screen);
                    return shown.pixel(shown.width() - 1, shown.height() - 1);
                }(),
                quadrantBottomRight);

            const QImage full = capture(screen, std::nullopt);
            QCOMPARE(full.size(), size);
            QCOMPARE(full.devicePixelRatio(), 1.0);
            QCOMPARE(full.pixel(0, 0), quadrantTopLeft);
            QCOMPARE(full.pixel(w - 1, 0), quadrantTopRight);
            QCOMPARE(full.pixel(0, h - 1), quadrantBottomLeft);
            QCOMPARE(full.pixel(w - 1, h - 1), quadrantBottomRight);

            // An area around the centre: one quadrant colour per corner.
            const QRectF area(w / 2 - 40, h / 2 - 30, 80, 60);
            const QImage part = capture(screen, area);
            QCOMPARE(part.size(), QSize(80, 60));
            QCOMPARE(part.pixel(1, 1), quadrantTopLeft);
            QCOMPARE(part.pixel(78, 1), quadrantTopRight);
            QCOMPARE(part.pixel(1, 58), quadrantBottomLeft);
            QCOMPARE(part.pixel(78, 58), quadrantBottomRight);

            // Only non-primary screens of the three-monitor row are saved, once per scale factor.
            if (screen != QGuiApplication::primaryScreen() &&
                qstrcmp(QTest::currentDataTag(), "three monitors, primary in the middle") == 0) {
                QDir().mkpath(QStringLiteral(WEXO_SCREENSHOT_DIR));
                full.save(QStringLiteral(WEXO_SCREENSHOT_DIR "/capture-monitor-%1-scale-%2.png")
                              .arg(screen->name())
                              .arg(screen->devicePixelRatio()));
            }
        }
    }

private:
    // X11 platform whose grabber factory initTestCase installs in the shared ScreenshotManager.
    Platform m_platform{SessionKind::X11};
};

QTEST_MAIN(CaptureMonitorsTest)
#include "CaptureMonitorsTest.moc"
