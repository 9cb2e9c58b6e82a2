// Runs on Qt's offscreen platform with three screens (screens.json): "primary" at 0,0, "offset"
// whose origin is not 0,0, and "hidpi" scaled 2x. There a screen grab returns what this
// process's windows painted.

#include "ScriptedGrabber.h"
#include "capture/ScreenCapture.h"
#include "capture/ScreenshotManager.h"
#include "capture/ScreenshotStore.h"
#include "core/AnalyticsClient.h"
#include "platform/Platform.h"
#include "support/ScreenWindows.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace wexo;
using namespace wexo::test;

// Registering these optional types lets the data functions below use them as QTest columns, since
// addColumn needs a metatype for each column's type.
Q_DECLARE_METATYPE(std::optional<QRectF>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// A marker in the top-left corner shows where a window's origin landed.
const QRect originMarker(0, 0, 20, 10);

// Every pixel differs from its neighbours, so a shifted crop cannot pass for the right one.
QImage pattern(QSize size) {
    // Red is x % 256 and green is y % 256. Blue adds the 256-pixel block indices and x*y, so
    // pixels a whole block apart still differ. For example, at (300, 10) the pixel is qRgb(44, 10,
    // (16 + 0 + 3000) % 256 = 200).
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256 * 16 + y / 256 * 3 + x * y) % 256));
    return image;
}

// Records what a capture handler received. The result is the last one delivered, and calls counts
// every delivery, so tests can check that a handler runs exactly once and not before the capture
// call returns.
struct Received {
    std::optional<CaptureResult> result;
    int calls = 0;
};

// The lambda copies the shared_ptr, so the Received stays alive for as long as the handler does,
// even if the handler fires after the test has moved on.
CaptureHandler recordInto(std::shared_ptr<Received> received) {
    return [received](const CaptureResult& result) {
        received->result = result;
        ++received->calls;
    };
}

// Every grabber the manager builds from now on shares this one script. A test can therefore change
// fields such as frame, errors or timing after installing it, and the next capture sees those
// changes. cleanup() puts the platform's factory back.
std::shared_ptr<GrabberScript> installScript(QImage frame = pattern({320, 200})) {
    auto script = std::make_shared<GrabberScript>();
    script->frame = std::move(frame);
    // Tests that need the frame late, or never, overwrite this value after installing the script.
    script->frameAfterMs = 0;
    ScreenshotManager::shared().setGrabberFactory(
        [script] { return std::make_unique<ScriptedGrabber>(script); });
    return script;
}

QImage decodeBase64Png(const QString& base64) {
    // With AbortOnBase64DecodingErrors, malformed input gives a failed result rather than partly
    // decoded bytes, so the function returns a null QImage instead of a corrupt one.
    const auto decoded =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    return QImage::fromData(*decoded, "PNG");
}

} // namespace

class CaptureTest : public QObject {
    Q_OBJECT

private slots:
    // Checks the environment these tests rely on: the offscreen platform with exactly the three
    // screens from screens.json. It also makes the X11 platform's real grabber the default.
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
        ScreenshotManager::shared().setGrabberFactory(m_platform.grabberFactory());
        QCOMPARE(QGuiApplication::screens().size(), 3);
    }

    // Each test starts with an empty store. Tests that check nothing was stored, or that no base64
    // is pending, depend on this.
    void init() { ScreenshotStore::shared().setNewScreenshot(std::nullopt); }
    // Tests may install a scripted factory or an empty one; restoring the platform's factory keeps
    // that from leaking into the next test.
    void cleanup() { ScreenshotManager::shared().setGrabberFactory(m_platform.grabberFactory()); }

    // "unchanged" means the crop must return the original image as it is. Zero-sized rects and
    // rects wholly outside give the whole 100x80 image. Partly outside rects keep their full size,
    // for example 90..115 wide gives 25x20. A fractional rect is widened to whole pixels: 10.5..20
    // by 20.25..29.75 becomes 10..20 by 20..30, which is 10x10.
    void crop_data() {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<bool>("unchanged");
        QTest::addColumn<QSize>("size");
        QTest::newRow("inside") << QRectF(10, 20, 30, 40) << false << QSize(30, 40);
        QTest::newRow("whole image") << QRectF(0, 0, 100, 80) << false << QSize(100, 80);
        QTest::newRow("zero width") << QRectF(10, 20, 0, 40) << true << QSize(100, 80);
        QTest::newRow("zero height") << QRectF(10, 20, 30, 0) << true << QSize(100, 80);
        QTest::newRow("zero size") << QRectF(50, 50, 0, 0) << true << QSize(100, 80);
        QTest::newRow("beyond right edge") << QRectF(90, 10, 25, 20) << false << QSize(25, 20);
        QTest::newRow("beyond bottom edge") << QRectF(10, 70, 20, 30) << false << QSize(20, 30);
        QTest::newRow("beyond both") << QRectF(95, 75, 10, 10) << false << QSize(10, 10);
        QTest::newRow("negative origin") << QRectF(-10, -5, 30, 20) << false << QSize(30, 20);
        QTest::newRow("entirely outside") << QRectF(150, 10, 20, 20) << true << QSize(100, 80);
        QTest::newRow("entirely above") << QRectF(10, -40, 20, 20) << true << QSize(100, 80);
        QTest::newRow("fraction rounds outwards") << QRectF(10.5, 20.25, 9.5, 9.5) << false << QSize(10, 10);
    }

    // Checks every pixel of the crop against the source pixel at the same offset from the aligned
    // rect's origin. A shifted, clipped or rounded-the-wrong-way crop fails at the first differing
    // pixel.
    void crop() {
        QFETCH(QRectF, rect);
        QFETCH(bool, unchanged);
        QFETCH(QSize, size);
        const QImage image = pattern({100, 80});
        const QImage cropped = ScreenshotManager::croppedImage(image, rect);
        QCOMPARE(cropped.size(), size);
        if (unchanged) {
            QCOMPARE(cropped, image);
            return;
        }
        // The aligned rect's top-left is where the crop begins. For the negative origin (-10, -5),
        // cropped pixel (10, 5) must equal source pixel (0, 0).
        const QPoint origin = rect.toAlignedRect().topLeft();
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const QPoint source = origin + QPoint(x, y);
                // Parts of the rect that lie outside the source must come out black, not clipped
                // away.
                const QRgb expected = image.rect().contains(source) ? image.pixel(source) : qRgb(0, 0, 0);
                if (cropped.pixel(x, y) != expected)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs").arg(x).arg(y)));
            }
        }
    }

    // Without an area, the image is passed through untouched.
    void croppedImageWithoutAreaIsTheImage() {
        const QImage image = pattern({40, 30});
        QCOMPARE(ScreenshotManager::croppedImage(image, std::nullopt), image);
    }

    // When a screen is passed, it is returned in both states shown here. With nullptr, the result
    // is the primary screen when nothing has focus, and the focused window's screen once one is
    // active.
    void screenChoice() {
        QScreen* offset = screenNamed(QStringLiteral("offset"));
        QScreen* hidpi = screenNamed(QStringLiteral("hidpi"));
        QVERIFY(offset && hidpi);
        // The nullptr-gives-primary check only holds while no window has focus, so this is
        // asserted first.
        QCOMPARE(QGuiApplication::focusWindow(), nullptr);
        QCOMPARE(ScreenshotManager::chooseScreen(nullptr), QGuiApplication::primaryScreen());
        QCOMPARE(ScreenshotManager::chooseScreen(hidpi), hidpi);

        ColourWindow window(offset, Qt::blue, originMarker);
        window.show();
        window.requestActivate();
        // Activation is asynchronous on the platform, so the test waits for it before asking
        // chooseScreen again.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(ScreenshotManager::chooseScreen(nullptr), offset);
        QCOMPARE(ScreenshotManager::chooseScreen(hidpi), hidpi);
    }

    void grabHasTheScreensLogicalSize_data() {
        QTest::addColumn<QString>("screenName");
        // Only the screen at the origin: the offscreen platform grabs in global coordinates where
        // xcb takes them relative to the screen, so screens elsewhere (the offset one, the scaled
        // one) are covered on a real X server by test_capture_monitors and its scale-2 run.
        QTest::newRow("primary") << QStringLiteral("primary");
    }

    // The grab must have the screen's logical size at device pixel ratio 1 and 32-bit depth. The
    // marker checks that the window's origin maps to the image's origin: (5, 5) lies inside the
    // 20x10 white marker, while (25, 5) lies just right of it and shows the window colour.
    void grabHasTheScreensLogicalSize() {
        QFETCH(QString, screenName);
        QScreen* screen = screenNamed(screenName);
        QVERIFY(screen);
        ColourWindow window(screen, QColor(200, 40, 90), originMarker);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto received = std::make_shared<Received>();
        ScreenshotManager::shared().captureScreenshot(screen, std::nullopt, recordInto(received));
        QCOMPARE(received->calls, 0); // never before the call returned
        // Delivery happens from the event loop, which QTRY_COMPARE spins until the handler has
        // run.
        QTRY_COMPARE(received->calls, 1);
        const QImage* image = std::get_if<QImage>(&*received->result);
        QVERIFY(image);
        QCOMPARE(image->size(), screen->geometry().size());
        QCOMPARE(image->devicePixelRatio(), 1.0);
        QCOMPARE(image->depth(), 32);
        QCOMPARE(image->pixel(image->width() / 2, image->height() / 2), qRgb(200, 40, 90));
        QCOMPARE(image->pixel(5, 5), qRgb(255, 255, 255));
        QCOMPARE(image->pixel(25, 5), qRgb(200, 40, 90));
    }

    // A click without a drag gives a zero-sized area. It is still reported as type "area", but the
    // crop leaves the image whole, so the full 320x200 frame is stored.
    void captureAndStorePublishesAndReports_data() {
        QTest::addColumn<std::optional<QRectF>>("area");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QSize>("storedSize");
        QTest::newRow("full screen") << std::optional<QRectF>() << QStringLiteral("full_screen")
                                     << QSize(320, 200);
        QTest::newRow("area") << std::optional<QRectF>(QRectF(10, 20, 30, 40)) << QStringLiteral("area")
                              << QSize(30, 40);
        QTest::newRow("click without drag stores the whole screen")
            << std::optional<QRectF>(QRectF(50, 60, 0, 0)) << QStringLiteral("area") << QSize(320, 200);
    }

    // With a nullptr screen, captureAndStore grabs the script's 320x200 frame. It stores an
    // unprocessed item and hands the same image to the handler. It starts and stops the grabber
    // once each, emits one store change, and tracks "Screenshot Captured" (with type and has_area)
    // before "Screenshot Saved".
    void captureAndStorePublishesAndReports() {
        QFETCH(std::optional<QRectF>, area);
        QFETCH(QString, type);
        QFETCH(QSize, storedSize);
        const auto script = installScript();
        QSignalSpy tracked(&AnalyticsClient::shared(), &AnalyticsClient::tracked);
        QSignalSpy changed(&ScreenshotStore::shared(), &ScreenshotStore::newScreenshotChanged);

        auto received = std::make_shared<Received>();
        ScreenshotManager::shared().captureAndStore(nullptr, area, recordInto(received));
        QTRY_COMPARE(received->calls, 1);

        const auto& stored = ScreenshotStore::shared().newScreenshot();
        QVERIFY(stored);
        QVERIFY(!stored->isProcessed());
        QCOMPARE(stored->image().size(), storedSize);
        // The stored image must be exactly what croppedImage makes of the grabbed frame for this
        // area, including the zero-size case that keeps the whole frame.
        QCOMPARE(stored->image(), ScreenshotManager::croppedImage(script->frame, area));
        QCOMPARE(std::get<QImage>(*received->result), stored->image());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(script->starts, 1);
        QCOMPARE(script->stops, 1);

        QCOMPARE(tracked.size(), 2);
        QCOMPARE(tracked[0][0].toString(), QStringLiteral("Screenshot Captured"));
        const QVariantMap properties = tracked[0][1].toMap();
        QCOMPARE(properties.value(QStringLiteral("type")), QVariant(type));
        QCOMPARE(properties.value(QStringLiteral("has_area")), QVariant(area.has_value()));
        QCOMPARE(tracked[1][0].toString(), QStringLiteral("Screenshot Saved"));
    }

    // When a frozen image is passed, that image is cropped and no grabber is started (starts stays
    // 0). Mirroring the pattern makes it differ from the script's frame, so the stored result
    // shows which source was used.
    void frozenFrameIsCroppedInsteadOfANewGrab() {
        const auto script = installScript();
        const QImage frozen = pattern({640, 480}).mirrored();
        auto received = std::make_shared<Received>();
        ScreenshotManager::shared().captureAndStore(nullptr, QRectF(100, 50, 64, 32), recordInto(received),
                                                    frozen);
        QTRY_COMPARE(received->calls, 1);
        QCOMPARE(script->starts, 0);
        QCOMPARE(ScreenshotStore::shared().newScreenshot()->image(), frozen.copy(100, 50, 64, 32));
    }

    // A second capture overwrites the stored item, and the pending base64 follows the new image
    // rather than keeping the first encoding.
    void secondCaptureReplacesTheFirst() {
        const auto script = installScript(pattern({64, 48}));
        auto first = std::make_shared<Received>();
        ScreenshotManager::shared().captureAndStore(nullptr, std::nullopt, recordInto(first));
        QTRY_COMPARE(first->calls, 1);
        const std::optional<QString> firstBase64 = ScreenshotStore::shared().pendingImageBase64();
        QVERIFY(firstBase64);

        // Because the factory shares this script, the next grabber delivers the horizontally
        // flipped frame.
        script->frame = pattern({64, 48}).mirrored(true, false);
        auto second = std::make_shared<Received>();
        ScreenshotManager::shared().captureAndStore(nullptr, std::nullopt, recordInto(second));
        QTRY_COMPARE(second->calls, 1);
        QCOMPARE(ScreenshotStore::shared().newScreenshot()->image(), script->frame);
        const std::optional<QString> secondBase64 = ScreenshotStore::shared().pendingImageBase64();
        QVERIFY(secondBase64);
        QVERIFY(*secondBase64 != *firstBase64);
        // The decoded PNG is converted to RGB32, the pattern's format, so the comparison is of
        // pixels only.
        QCOMPARE(decodeBase64Png(*secondBase64).convertToFormat(QImage::Format_RGB32), script->frame);
    }

    // An empty frameAfterMs means the grabber never produces a frame. A stop error turns the
    // result into captureFailed even when a frame did arrive, and even after the wait ran out.
    // When start fails, stop is never called (stops 0). Only a clean run with no frame gives
    // noFrame.
    void failures_data() {
        QTest::addColumn<std::optional<QString>>("startError");
        QTest::addColumn<std::optional<QString>>("stopError");
        QTest::addColumn<std::optional<int>>("frameAfterMs");
        QTest::addColumn<QString>("expected"); // case name
        QTest::addColumn<int>("stops");
        const std::optional<QString> none;
        const std::optional<QString> failure = QStringLiteral("BadMatch");
        QTest::newRow("start fails") << failure << none << std::optional<int>(0)
                                     << QStringLiteral("captureFailed") << 0;
        QTest::newRow("stop fails after the frame")
            << none << failure << std::optional<int>(0) << QStringLiteral("captureFailed") << 1;
        QTest::newRow("stop fails after the wait")
            << none << failure << std::optional<int>() << QStringLiteral("captureFailed") << 1;
        QTest::newRow("no frame") << none << none << std::optional<int>() << QStringLiteral("noFrame") << 1;
    }

    // An 8x8 item is stored first so the test can prove a failed capture leaves it in place. No
    // analytics event may be tracked, and captureFailed must carry the grabber's "BadMatch" text.
    void failures() {
        QFETCH(std::optional<QString>, startError);
        QFETCH(std::optional<QString>, stopError);
        QFETCH(std::optional<int>, frameAfterMs);
        QFETCH(QString, expected);
        QFETCH(int, stops);
        ScreenshotStore::shared().setNewScreenshot(ScreenshotItem(pattern({8, 8})));
        const auto script = installScript();
        script->startError = startError;
        script->stopError = stopError;
        script->frameAfterMs = frameAfterMs;
        QSignalSpy tracked(&AnalyticsClient::shared(), &AnalyticsClient::tracked);

        auto received = std::make_shared<Received>();
        ScreenshotManager::shared().captureAndStore(nullptr, std::nullopt, recordInto(received));
        // The 3000 ms limit covers the rows in which the capture has to wait out the frame wait
        // before failing.
        QTRY_COMPARE_WITH_TIMEOUT(received->calls, 1, 3000);
        const ScreenshotError* error = std::get_if<ScreenshotError>(&*received->result);
        QVERIFY(error);
        QCOMPARE(error->caseName(), expected);
        if (error->kind() == ScreenshotError::Kind::captureFailed)
            QCOMPARE(error->platformError(), QStringLiteral("BadMatch"));
        QCOMPARE(script->starts, 1);
        QCOMPARE(script->stops, stops);
        QCOMPARE(tracked.size(), 0);
        QCOMPARE(ScreenshotStore::shared().newScreenshot()->image(), pattern({8, 8}));
        // Waiting further checks that a failure is delivered once, not a second time when the
        // stream stops or a timer fires.
        QTest::qWait(200);
        QCOMPARE(received->calls, 1);
    }

    // A frame arriving 850 ms after the start is still delivered as the result, and the stream is
    // stopped once afterwards.
    void aLateFrameWithinTheWaitIsTaken() {
        const auto script = installScript();
        script->frameAfterMs = 850;
        auto received = std::make_shared<Received>();
        ScreenshotManager::shared().captureScreenshot(nullptr, std::nullopt, recordInto(received));
        QTRY_COMPARE_WITH_TIMEOUT(received->calls, 1, 3000);
        QCOMPARE(std::get<QImage>(*received->result), script->frame);
        QCOMPARE(script->stops, 1);
    }

    // A screenshot looks for its frame every 100 ms; a frame for the selection overlay is taken as
    // it arrives. Timers fire in the order of their deadlines, so a frame due 10 ms after the
    // grabber started arrives before a check due 60 ms after that, however late the loop runs.
    void aFrameForTheOverlayIsTakenAsItArrives_data() {
        QTest::addColumn<bool>("screenshot");
        QTest::addColumn<int>("callsAtTheCheck");
        QTest::newRow("screenshot: at the first look") << true << 0;
        QTest::newRow("overlay frame: as it arrives") << false << 1;
    }

    // A screenshot only finds the 10 ms frame at a later check, so at 60 ms nothing has been
    // delivered. captureFrame hands it over on arrival, so one call has already happened by 60 ms.
    void aFrameForTheOverlayIsTakenAsItArrives() {
        QFETCH(bool, screenshot);
        QFETCH(int, callsAtTheCheck);
        const auto script = installScript();
        script->frameAfterMs = 10;
        auto received = std::make_shared<Received>();
        if (screenshot)
            ScreenshotManager::shared().captureScreenshot(nullptr, std::nullopt, recordInto(received));
        else
            ScreenshotManager::shared().captureFrame(nullptr, recordInto(received));
        // Runs pending events so the grabber has started, as the next line asserts, before the 60
        // ms check is armed.
        QCoreApplication::processEvents();
        QCOMPARE(script->starts, 1);
        std::optional<int> callsAt60Ms;
        QTimer check;
        // A precise timer keeps the check's deadline at 60 ms, between the frame's 10 ms and the
        // first 100 ms look.
        check.setTimerType(Qt::PreciseTimer);
        check.setSingleShot(true);
        connect(&check, &QTimer::timeout, this, [&] { callsAt60Ms = received->calls; });
        check.start(60);
        QTRY_VERIFY(callsAt60Ms);
        QCOMPARE(*callsAt60Ms, callsAtTheCheck);
        QTRY_COMPARE(received->calls, 1);
        QCOMPARE(std::get<QImage>(*received->result), script->frame);
        QCOMPARE(script->stops, 1);
        QTest::qWait(200);
        QCOMPARE(received->calls, 1);
    }

    // The wait is the grabber's own: a stream that asks the user first may take seconds, a quick
    // one gives up sooner.
    void theGrabbersOwnWaitBoundsTheCapture_data() {
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<int>("frameAfterMs");
        QTest::addColumn<bool>("taken");
        QTest::newRow("long wait, frame after the usual second") << 3000 << 1600 << true;
        QTest::newRow("short wait, frame after it") << 300 << 700 << false;
        QTest::newRow("short wait, frame within it") << 300 << 50 << true;
    }

    // The script's frameWait replaces the default wait. With 3000 ms, a frame at 1600 ms is taken.
    // With 300 ms, a frame at 700 ms gives noFrame, while a frame at 50 ms is taken. The stream is
    // stopped once in every row.
    void theGrabbersOwnWaitBoundsTheCapture() {
        QFETCH(int, waitMs);
        QFETCH(int, frameAfterMs);
        QFETCH(bool, taken);
        const auto script = installScript();
        script->frameWait = std::chrono::milliseconds(waitMs);
        script->frameAfterMs = frameAfterMs;
        auto received = std::make_shared<Received>();
        ScreenshotManager::shared().captureScreenshot(nullptr, std::nullopt, recordInto(received));
        // 5000 ms is longer than the longest wait in the data, 3000 ms.
        QTRY_COMPARE_WITH_TIMEOUT(received->calls, 1, 5000);
        if (taken) {
            QCOMPARE(std::get<QImage>(*received->result), script->frame);
        } else {
            const ScreenshotError* error = std::get_if<ScreenshotError>(&*received->result);
            QVERIFY(error);
            QCOMPARE(error->caseName(), QStringLiteral("noFrame"));
        }
        QCOMPARE(script->stops, 1);
    }

    // The frame is due 300 ms after the start, so the cancel lands while the capture is still
    // waiting.
    void cancelStopsTheStreamAndDeliversNothing() {
        const auto script = installScript();
        script->frameAfterMs = 300;
        auto received = std::make_shared<Received>();
        QPointer<ScreenCapture> capture =
            ScreenshotManager::shared().captureAndStore(nullptr, std::nullopt, recordInto(received));
        QTRY_COMPARE(script->starts, 1);
        // cancel() stops the stream before it returns, as the next line checks. The capture object
        // is then destroyed, which clears the QPointer.
        capture->cancel();
        QCOMPARE(script->stops, 1);
        QTRY_VERIFY(!capture);
        // This wait is longer than the frame's delay, so a handler call or a stored item would
        // have shown up by the end of it.
        QTest::qWait(1200);
        QCOMPARE(received->calls, 0);
        QVERIFY(!ScreenshotStore::shared().newScreenshot());
    }

    // With an empty factory there is no grabber. The capture still fails through the event loop,
    // never inside the call, and the store keeps its earlier 8x8 item.
    void withoutAGrabberACaptureFailsAndStoresNothing() {
        ScreenshotStore::shared().setNewScreenshot(ScreenshotItem(pattern({8, 8})));
        ScreenshotManager::shared().setGrabberFactory({});
        auto received = std::make_shared<Received>();
        ScreenshotManager::shared().captureAndStore(nullptr, std::nullopt, recordInto(received));
        QCOMPARE(received->calls, 0);
        QTRY_COMPARE(received->calls, 1);
        const ScreenshotError* error = std::get_if<ScreenshotError>(&*received->result);
        QVERIFY(error);
        QCOMPARE(error->caseName(), QStringLiteral("captureFailed"));
        QCOMPARE(ScreenshotStore::shared().newScreenshot()->image(), pattern({8, 8}));
    }

    // A ScreenCapture made for a null screen reports noDisplay without ever starting its grabber.
    void noScreenIsNoDisplay() {
        const auto script = std::make_shared<GrabberScript>();
        auto received = std::make_shared<Received>();
        new ScreenCapture(std::make_unique<ScriptedGrabber>(script), nullptr, recordInto(received));
        QTRY_COMPARE(received->calls, 1);
        QCOMPARE(std::get<ScreenshotError>(*received->result), ScreenshotError::noDisplay());
        QCOMPARE(script->starts, 0);
    }

    // The base64 is a single line padded to a multiple of 4. It matches encodePng's bytes exactly
    // and decodes back to the same 1920x1080 pixels.
    void base64IsAPngOfTheImage() {
        const QImage image = pattern({1920, 1080});
        ScreenshotStore::shared().setNewScreenshot(ScreenshotItem(image));
        const std::optional<QString> base64 = ScreenshotStore::shared().pendingImageBase64();
        QVERIFY(base64);
        QVERIFY(!base64->contains(QLatin1Char('\n')));
        QCOMPARE(base64->size() % 4, 0);
        QVERIFY(base64->startsWith(QStringLiteral("iVBORw0KGgo"))); // the PNG signature
        QCOMPARE(*base64, QString::fromLatin1(ScreenshotItem::encodePng(image).toBase64()));
        const QImage decoded = decodeBase64Png(*base64);
        QCOMPARE(decoded.size(), image.size());
        QCOMPARE(decoded.convertToFormat(QImage::Format_RGB32), image);
    }

    // Base64 is pending only while an item exists and is unprocessed. markProcessed emits one
    // change and ends it. A request is still answered through the event loop when the answer is
    // nothing.
    void noBase64WithoutAnUnprocessedItem() {
        QVERIFY(!ScreenshotStore::shared().pendingImageBase64());
        ScreenshotStore::shared().setNewScreenshot(ScreenshotItem(pattern({16, 16})));
        QVERIFY(ScreenshotStore::shared().pendingImageBase64());
        QSignalSpy changed(&ScreenshotStore::shared(), &ScreenshotStore::newScreenshotChanged);
        ScreenshotStore::shared().markProcessed();
        QCOMPARE(changed.size(), 1);
        QVERIFY(ScreenshotStore::shared().newScreenshot()->isProcessed());
        QVERIFY(!ScreenshotStore::shared().pendingImageBase64());

        QObject context;
        int calls = 0;
        // Starting from a non-null value lets the test tell a callback that delivered nullopt
        // apart from one that never ran.
        std::optional<QString> value = QStringLiteral("unset");
        ScreenshotStore::shared().requestPendingImageBase64(&context, [&](std::optional<QString> result) {
            ++calls;
            value = result;
        });
        QCOMPARE(calls, 0);
        QTRY_COMPARE(calls, 1);
        QVERIFY(!value);
        // A null image has no encoding.
        QVERIFY(!ScreenshotItem::encodeBase64Png(QImage()));
    }

    // A 3840x2160 image takes long enough to encode that the request, markProcessed and the
    // replacement all happen while the encoding is still running.
    void requestWaitsForTheRunningEncodingAndKeepsTheImage() {
        const QImage image = pattern({3840, 2160});
        ScreenshotStore::shared().setNewScreenshot(ScreenshotItem(image));
        // base64Png() returns a future, which is used below to show that the encoding had not
        // finished yet.
        const auto encoding = ScreenshotStore::shared().newScreenshot()->base64Png();
        QObject context;
        int calls = 0;
        std::optional<QString> value;
        ScreenshotStore::shared().requestPendingImageBase64(&context, [&](std::optional<QString> result) {
            ++calls;
            value = std::move(result);
        });
        // As the chat does: the item is processed right after asking, then replaced.
        ScreenshotStore::shared().markProcessed();
        ScreenshotStore::shared().setNewScreenshot(ScreenshotItem(pattern({10, 10})));
        // The request returned while the encoding was still running.
        QVERIFY(!encoding.isFinished());
        QCOMPARE(calls, 0);
        // The callback must still get the first image's encoding, once, even though that item has
        // since been processed and replaced.
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 30000);
        QVERIFY(value);
        QCOMPARE(decodeBase64Png(*value).convertToFormat(QImage::Format_RGB32), image);
        QTest::qWait(50);
        QCOMPARE(calls, 1);
    }

    // A request whose context object is destroyed before the answer is ready is never answered.
    // This holds both for a finished encoding and for the nothing-pending answer.
    void requestForADeadContextIsDropped() {
        ScreenshotStore::shared().setNewScreenshot(ScreenshotItem(pattern({1920, 1080})));
        int calls = 0;
        {
            QObject context;
            ScreenshotStore::shared().requestPendingImageBase64(&context,
                                                                [&](std::optional<QString>) { ++calls; });
        }
        auto encoding = ScreenshotStore::shared().newScreenshot()->base64Png();
        // Waiting for the encoding, plus a little event-loop time, ensures that the queued answer
        // would have been delivered if it were going to be.
        encoding.waitForFinished();
        QTest::qWait(100);
        QCOMPARE(calls, 0);

        ScreenshotStore::shared().setNewScreenshot(std::nullopt);
        {
            QObject context;
            ScreenshotStore::shared().requestPendingImageBase64(&context,
                                                                [&](std::optional<QString>) { ++calls; });
        }
        QTest::qWait(50);
        QCOMPARE(calls, 0);
    }

private:
    // Supplies the X11 session's real grabber factory, installed in initTestCase and restored
    // after each test.
    Platform m_platform{SessionKind::X11};
};

QTEST_MAIN(CaptureTest)
#include "CaptureTest.moc"
