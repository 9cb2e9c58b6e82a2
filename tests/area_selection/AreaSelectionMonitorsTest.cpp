// The overlay on desktops with several RandR monitors on a real X server of the test's own, at
// scale 1 and (a second run) QT_SCALE_FACTOR=2: it covers exactly its monitor, shows its frame at
// the screen's device pixels, and a drag from outside (xdotool) stores the pixels under it.

#include "../ui/X11Property.h"
#include "SelectionProbe.h"
#include "area_selection/ScreenSelectionManager.h"
#include "capture/ScreenshotManager.h"
#include "capture/ScreenshotStore.h"
#include "capture/X11ScreenGrabber.h"
#include "platform/Platform.h"
#include "support/OverlayWait.h"
#include "support/ProcessHelpers.h"
#include "support/RandrMonitors.h"
#include "support/ScreenWindows.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTest>

using namespace wexo;
using namespace wexo::test;

// Runs the selection overlay over RandR monitor layouts set by setMonitors. Each data row puts a
// StripesWindow on every screen, waits until grabbing the target returns exactly
// StripesWindow::picture, then starts a selection and checks the overlay's screen, geometry,
// override-redirect flag and frozen frame. An xdotool drag in server pixels ends the selection:
// the completion reports the area to SelectionProbe and passes it on to captureAndStore, whose
// image is compared with a crop of the picture. cleanup cancels any overlay left open and drops
// the windows, so each row starts with none. The metatype declaration lets QFETCH take a QList of
// Monitor.
Q_DECLARE_METATYPE(QList<wexo::test::Monitor>)

namespace {

// Stripes one device pixel wide (black and white, alternating by column) over a background of
// one colour per half: a frame stretched from the logical size smears the stripes to grey.
class StripesWindow : public QRasterWindow {
public:
    // Frameless and covering its whole screen, so a grab of that screen shows only what picture
    // draws.
    explicit StripesWindow(QScreen* screen) {
        setFlags(Qt::FramelessWindowHint);
        setScreen(screen);
        setGeometry(screen->geometry());
    }

    // What the window shows, at device pixels.
    static QImage picture(QSize deviceSize) {
        // Left half blue, right half red from column width/2; over rows 100 to 199 and columns 100
        // to 299, even columns are black and odd ones white, so column 100 is black and 101 is
        // white.
        QImage image(deviceSize, QImage::Format_RGB32);
        image.fill(QColor(0, 0, 255));
        QPainter painter(&image);
        painter.fillRect(QRect(QPoint(deviceSize.width() / 2, 0), deviceSize), QColor(255, 0, 0));
        for (int x = stripes.left(); x <= stripes.right(); ++x)
            painter.fillRect(QRect(x, stripes.top(), 1, stripes.height()), x % 2 ? Qt::white : Qt::black);
        return image;
    }

    // In device pixels, shared by picture and by the column check in the test.
    static inline const QRect stripes{100, 100, 200, 100};

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Drawn at device size into the logical rectangle, so at ratio 2 each image pixel lands on
        // one device pixel and each stripe stays one column wide.
        const QImage image = picture(size() * devicePixelRatio());
        painter.drawImage(QRect(QPoint(), size()), image);
    }
};

QStringList at(QPoint p) {
    return {QString::number(p.x()), QString::number(p.y())};
}

// A drag with the real pointer, in the X server's pixels.
bool drag(QPoint from, QPoint to) {
    // Presses at from, passes through the midpoint, then releases at to, all as one xdotool call.
    return xdotool(
        QStringList{QStringLiteral("mousemove")} + at(from) +
        QStringList{QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove")} +
        at((from + to) / 2) + QStringList{QStringLiteral("mousemove")} + at(to) +
        QStringList{QStringLiteral("mouseup"), QStringLiteral("1")});
}

} // namespace

class AreaSelectionMonitorsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // The overlay and the grabs use the same X11 grabber and window hints that the platform
        // object supplies.
        ScreenshotManager::shared().setGrabberFactory(m_platform.grabberFactory());
        ScreenSelectionManager::setWindowHints(m_platform.windowHints());
    }

    void cleanup() {
        // A test that failed mid-selection leaves its overlay open; Escape closes it, and the wait
        // makes sure it is gone before the next row.
        if (ScreenSelectionOverlay* overlay = ScreenSelectionManager::overlayWindow())
            QTest::keyClick(overlay, Qt::Key_Escape);
        QTRY_VERIFY(!ScreenSelectionManager::overlayWindow());
        m_windows.clear();
    }

    void overlayCoversItsMonitorAndStoresWhatWasUnderTheDrag_data() {
        QTest::addColumn<QList<Monitor>>("monitors");
        QTest::addColumn<QString>("target");
        // The rows cover a target right of, below and left of the primary, the primary itself at a
        // non-zero x, and a middle monitor with neither the primary role nor the origin.
        const Monitor primary{QStringLiteral("P"), {0, 0, 1920, 1080}, true};
        QTest::newRow("right of the primary")
            << QList<Monitor>{primary, {QStringLiteral("R"), {1920, 0, 1280, 1024}}} << QStringLiteral("R");
        QTest::newRow("below the primary")
            << QList<Monitor>{primary, {QStringLiteral("B"), {0, 1080, 1600, 900}}} << QStringLiteral("B");
        QTest::newRow("left of the primary")
            << QList<Monitor>{{QStringLiteral("L"), {0, 0, 1280, 1024}},
                              {QStringLiteral("P"), {1280, 0, 1920, 1080}, true}}
            << QStringLiteral("L");
        QTest::newRow("primary right of another")
            << QList<Monitor>{{QStringLiteral("L"), {0, 0, 1280, 1024}},
                              {QStringLiteral("P"), {1280, 0, 1920, 1080}, true}}
            << QStringLiteral("P");
        QTest::newRow("middle of three")
            << QList<Monitor>{{QStringLiteral("L"), {0, 200, 1280, 1024}},
                              {QStringLiteral("M"), {1280, 0, 1920, 1080}},
                              {QStringLiteral("R"), {3200, 100, 1600, 900}, true}}
            << QStringLiteral("M");
    }

    void overlayCoversItsMonitorAndStoresWhatWasUnderTheDrag() {
        QFETCH(QList<Monitor>, monitors);
        QFETCH(QString, target);
        QVERIFY(setMonitors(monitors));
        for (QScreen* screen : QGuiApplication::screens()) {
            m_windows.push_back(std::make_unique<StripesWindow>(screen));
            m_windows.back()->show();
            QVERIFY(QTest::qWaitForWindowExposed(m_windows.back().get()));
        }
        QScreen* screen = screenNamed(target);
        QVERIFY(screen);
        // The monitor in the X server's pixels; under QT_SCALE_FACTOR=2 the logical geometry is
        // half of it.
        const QRect native = nativeGeometry(screen);
        const qreal ratio = screen->devicePixelRatio();
        QImage picture = StripesWindow::picture(native.size());
        picture.setDevicePixelRatio(ratio);
        // Retried until every StripesWindow has painted, so the frozen frame holds the stripes.
        QTRY_COMPARE(X11ScreenGrabber::grabDevicePixels(screen), picture);

        std::optional<CaptureResult> stored;
        auto [probe, completion] = SelectionProbe::make();
        ScreenSelectionManager::startSelection(
            screen, [&, completion = completion](const QRectF& area, const QImage& frame) {
                completion(area, frame);
                ScreenshotManager::shared().captureAndStore(
                    screen, area, [&](const CaptureResult& r) { stored = r; }, frame);
            });
        ScreenSelectionOverlay* overlay = waitForOverlay();
        QVERIFY(overlay);
        QCOMPARE(overlay->screen(), screen);
        QCOMPARE(overlay->geometry(), screen->geometry());
        // Override-redirect keeps the window manager from moving or framing the overlay.
        QVERIFY(isOverrideRedirect(quint32(overlay->winId())));
        // The frozen frame has the monitor's device size, not its logical size.
        QCOMPARE(overlay->frozenFrame().size(), native.size());

        // Shown at device pixels: the stripes stay one pixel wide, dimmed to 0.7.
        QImage shown;
        QVERIFY(QTest::qWaitFor([&] {
            shown = X11ScreenGrabber::grabDevicePixels(screen);
            // Pixel (10, 10) changes once the dimmed overlay replaces the stripes on screen.
            return shown.pixel(10, 10) != picture.pixel(10, 10);
        }));
        const QRect& stripes = StripesWindow::stripes;
        for (int x = stripes.left(); x < stripes.left() + 20; ++x) {
            // White dimmed to 0.7 gives 255 × 0.7 = 178.5, read as 178; black stays 0. Only the
            // red channel is checked, with a tolerance of 1, over the first 20 columns.
            const QRgb expected = x % 2 ? qRgb(178, 178, 178) : qRgb(0, 0, 0);
            const QRgb seen = shown.pixel(x, stripes.center().y());
            QVERIFY2(qAbs(qRed(seen) - qRed(expected)) <= 1,
                     qPrintable(QStringLiteral("column %1: %2").arg(x).arg(seen, 0, 16)));
        }
        // Saved once, from the scale 2 run on the R row only.
        if (ratio == 2 && target == QStringLiteral("R")) {
            QDir().mkpath(QStringLiteral(WEXO_SCREENSHOT_DIR));
            shown.save(QStringLiteral(WEXO_SCREENSHOT_DIR "/overlay-scale-2.png"));
        }

        // From the middle of the left half to the right half of the monitor, with the real pointer.
        const QPoint from = native.topLeft() + QPoint(native.width() / 2 - 90, native.height() / 2 - 50);
        // For R at 1920,0 with size 1280×1024, from is (2470, 462) and to is (2630, 542), across
        // the middle column at 2560.
        const QPoint to = native.topLeft() + QPoint(native.width() / 2 + 70, native.height() / 2 + 30);
        QVERIFY(drag(from, to));
        QTRY_COMPARE(probe->calls, 1);
        // Relative to the monitor and in logical pixels: (550, 462) to (710, 542) at ratio 1, and
        // (275, 231) to (355, 271) at ratio 2.
        const QRectF expected(QPointF(from - native.topLeft()) / ratio,
                              QPointF(to - native.topLeft()) / ratio);
        QCOMPARE(*probe->area, expected);
        QTRY_VERIFY(stored);
        QVERIFY(std::holds_alternative<QImage>(*stored));
        const QImage image = std::get<QImage>(*stored);
        QCOMPARE(image.size(), expected.size().toSize());
        // The stored crop carries no device pixel ratio of its own.
        QCOMPARE(image.devicePixelRatio(), 1.0);
        QCOMPARE(image, ScreenshotManager::croppedImage(picture, expected));
        // Two pixels inside each corner, the crop's left side is blue and its right side red,
        // because the drag spans the midline.
        QCOMPARE(image.pixel(2, 2), qRgb(0, 0, 255));
        QCOMPARE(image.pixel(image.width() - 3, image.height() - 3), qRgb(255, 0, 0));
    }

    // The monitor goes away while its overlay shows: the selection goes on over the primary screen.
    void unpluggedMonitorMovesTheSelectionToThePrimary() {
        const Monitor primary{QStringLiteral("P"), {0, 0, 1920, 1080}, true};
        const Monitor second{QStringLiteral("R"), {1920, 0, 1280, 1024}};
        QVERIFY(setMonitors({primary, second}));
        auto [probe, completion] = SelectionProbe::make();
        ScreenSelectionManager::startSelection(screenNamed(QStringLiteral("R")), completion);
        QPointer<ScreenSelectionOverlay> first = waitForOverlay();
        QVERIFY(first);
        QCOMPARE(first->screen()->name(), QStringLiteral("R"));

        // Removes R from the server while its overlay is still open.
        QVERIFY(xrandr({QStringLiteral("--delmonitor"), QStringLiteral("R")}));
        QTRY_VERIFY(screensAre({primary}));
        // The QPointer becomes null once the first overlay is destroyed.
        QTRY_VERIFY(!first);
        ScreenSelectionOverlay* moved = waitForOverlay();
        QVERIFY(moved);
        QCOMPARE(moved->screen(), QGuiApplication::primaryScreen());
        QCOMPARE(moved->geometry(), QGuiApplication::primaryScreen()->geometry());
        // The primary starts at the origin and its native size is 1920×1080, the size of the new
        // frozen frame.
        QCOMPARE(moved->frozenFrame().size(), primary.geometry.size());
        // Moving to another screen does not complete the selection.
        QCOMPARE(probe->calls, 0);

        QVERIFY(drag({100, 100}, {300, 200}));
        QTRY_COMPARE(probe->calls, 1);
        const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
        // With the primary at 0,0, server pixels equal monitor offsets, so only the division by
        // the ratio remains.
        QCOMPARE(*probe->area, QRectF(QPointF(100, 100) / ratio, QPointF(300, 200) / ratio));
    }

private:
    // Keeps the stripe windows alive until cleanup clears them.
    std::vector<std::unique_ptr<QRasterWindow>> m_windows;

private:
    Platform m_platform{SessionKind::X11};
};

QTEST_MAIN(AreaSelectionMonitorsTest)
#include "AreaSelectionMonitorsTest.moc"
