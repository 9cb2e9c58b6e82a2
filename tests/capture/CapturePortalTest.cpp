// Captures through the desktop portal in a headless Wayland session (scripts/wayland-session):
// the real xdg-desktop-portal and its wlroots backend, Wexo's windows on XWayland. Outputs are
// added and moved with swaymsg; the test's own windows show known colours on them.

#include "capture/PortalScreenCapturePermission.h"
#include "capture/PortalScreenGrabber.h"
#include "capture/ScreenshotManager.h"
#include "support/ScreenWindows.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>

using namespace wexo;
using namespace wexo::test;

namespace {

// Where the wlroots portal backend always writes its screenshot.
const QString kPortalFile = QStringLiteral("/tmp/out.png");

bool sway(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("swaymsg"), arguments);
    return process.waitForFinished(5000) && process.exitCode() == 0;
}

struct Output {
    QString name;
    QString mode;
    QPoint position;
    int scale = 1;
};

// Makes exactly these outputs (adding headless ones as needed) and waits until Qt sees them.
bool setOutputs(const QList<Output>& outputs) {
    QProcess list;
    list.start(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_outputs")});
    list.waitForFinished(5000);
    const QString existing = QString::fromUtf8(list.readAllStandardOutput());
    for (const Output& output : outputs) {
        if (!existing.contains(output.name) && !sway({QStringLiteral("create_output")}))
            return false;
        if (!sway({QStringLiteral("output"), output.name, QStringLiteral("resolution"), output.mode,
                   QStringLiteral("position"), QString::number(output.position.x()),
                   QString::number(output.position.y()), QStringLiteral("scale"),
                   QString::number(output.scale)}))
            return false;
    }
    return QTest::qWaitFor(
        [&] {
            if (QGuiApplication::screens().size() != outputs.size())
                return false;
            for (const Output& output : outputs) {
                const QStringList mode = output.mode.split(QLatin1Char('x'));
                const QRect logical(output.position, QSize(mode[0].toInt(), mode[1].toInt()) / output.scale);
                const auto screens = QGuiApplication::screens();
                if (std::none_of(screens.cbegin(), screens.cend(),
                                 [&](QScreen* screen) { return screen->geometry() == logical; }))
                    return false;
            }
            return true;
        },
        10000);
}

CaptureResult capture(QScreen* screen, std::optional<QRectF> area = std::nullopt) {
    std::optional<CaptureResult> result;
    ScreenshotManager::shared().captureScreenshot(screen, area, [&](const CaptureResult& r) { result = r; });
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 20000))
        return ScreenshotError::noFrame();
    return *result;
}

// Colours pass through the compositor's scaling when outputs differ in scale: a unit or two off.
bool near(QRgb actual, QRgb expected) {
    return std::abs(qRed(actual) - qRed(expected)) <= 3 && std::abs(qGreen(actual) - qGreen(expected)) <= 3 &&
           std::abs(qBlue(actual) - qBlue(expected)) <= 3;
}

#define COMPARE_COLOUR(actual, expected)                                                                     \
    QVERIFY2(near(actual, expected), qPrintable(QStringLiteral("%1 is #%2, not #%3")                         \
                                                    .arg(QStringLiteral(#actual))                            \
                                                    .arg(actual, 8, 16, QLatin1Char('0'))                    \
                                                    .arg(expected, 8, 16, QLatin1Char('0'))))

QImage imageOf(const CaptureResult& result) {
    if (const auto* error = std::get_if<ScreenshotError>(&result))
        qWarning() << "capture failed:" << error->caseName() << error->platformError();
    return std::holds_alternative<QImage>(result) ? std::get<QImage>(result) : QImage();
}

} // namespace

Q_DECLARE_METATYPE(QList<Output>)

class CapturePortalTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
        ScreenshotManager::shared().setGrabberFactory([] { return std::make_unique<PortalScreenGrabber>(); });
    }

    void everyOutputShowsItsOwnPixels_data() {
        QTest::addColumn<QList<Output>>("outputs");
        const Output first{QStringLiteral("HEADLESS-1"), QStringLiteral("1920x1080"), {0, 0}};
        QTest::newRow("one output") << QList<Output>{first};
        QTest::newRow("second output right and lower, at scale 2") << QList<Output>{
            first, {QStringLiteral("HEADLESS-2"), QStringLiteral("1280x720"), {1920, 200}, 2}};
        QTest::newRow("second output left, first off the origin")
            << QList<Output>{{QStringLiteral("HEADLESS-1"), QStringLiteral("1920x1080"), {1280, 100}},
                             {QStringLiteral("HEADLESS-2"), QStringLiteral("1280x1024"), {0, 0}}};
    }

    // Full and area captures of each output show exactly the colours the output shows, at the
    // output's logical size, and leave no file of the portal's behind.
    void everyOutputShowsItsOwnPixels() {
        QFETCH(QList<Output>, outputs);
        QVERIFY(setOutputs(outputs));
        std::vector<std::unique_ptr<QuadrantWindow>> windows;
        for (QScreen* screen : QGuiApplication::screens()) {
            // Placed exactly where asked: the compositor does not tile XWayland's override-redirect windows.
            windows.push_back(std::make_unique<QuadrantWindow>(screen, Qt::BypassWindowManagerHint));
            windows.back()->show();
            QVERIFY(QTest::qWaitForWindowExposed(windows.back().get()));
        }
        // The headless compositor draws the pointer into its outputs, so it would be in the
        // portal's screenshot: keep it off the pixels the test looks at.
        const QPoint quiet = QGuiApplication::primaryScreen()->geometry().topLeft() + QPoint(300, 300);
        QVERIFY(sway({QStringLiteral("seat"), QStringLiteral("-"), QStringLiteral("cursor"),
                      QStringLiteral("set"), QString::number(quiet.x()), QString::number(quiet.y())}));
        QTest::qWait(300); // the compositor draws the windows' first frames

        for (QScreen* screen : QGuiApplication::screens()) {
            const QSize size = screen->geometry().size();
            const int w = size.width();
            const int h = size.height();
            const QImage full = imageOf(capture(screen));
            QDir().mkpath(QStringLiteral(WEXO_SCREENSHOT_DIR));
            full.save(QStringLiteral(WEXO_SCREENSHOT_DIR "/portal-capture-%1-%2.png")
                          .arg(QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(','), 0, 0))
                          .arg(screen->name())
                          .replace(QLatin1Char(' '), QLatin1Char('-')));
            QCOMPARE(full.size(), size);
            COMPARE_COLOUR(full.pixel(0, 0), quadrantTopLeft);
            COMPARE_COLOUR(full.pixel(w - 1, 0), quadrantTopRight);
            COMPARE_COLOUR(full.pixel(0, h - 1), quadrantBottomLeft);
            COMPARE_COLOUR(full.pixel(w - 1, h - 1), quadrantBottomRight);
            QVERIFY(!QFile::exists(kPortalFile));

            // An area across the middle: a quarter of each colour.
            const QRectF area(w / 2 - 50, h / 2 - 40, 100, 80);
            const QImage part = imageOf(capture(screen, area));
            QCOMPARE(part.size(), QSize(100, 80));
            COMPARE_COLOUR(part.pixel(2, 2), quadrantTopLeft);
            COMPARE_COLOUR(part.pixel(97, 2), quadrantTopRight);
            COMPARE_COLOUR(part.pixel(2, 77), quadrantBottomLeft);
            COMPARE_COLOUR(part.pixel(97, 77), quadrantBottomRight);
        }
    }

    // The device frame of an output at scale 2 has its real pixels: twice the logical size.
    void scaledOutputFrameHasDevicePixels() {
        QVERIFY(setOutputs({{QStringLiteral("HEADLESS-1"), QStringLiteral("1920x1080"), {0, 0}},
                            {QStringLiteral("HEADLESS-2"), QStringLiteral("1280x720"), {1920, 200}, 2}}));
        QScreen* scaled = nullptr;
        for (QScreen* screen : QGuiApplication::screens())
            if (screen->geometry().topLeft() == QPoint(1920, 200))
                scaled = screen;
        QVERIFY(scaled);
        std::optional<CaptureResult> result;
        ScreenshotManager::shared().captureFrame(scaled, [&](const CaptureResult& r) { result = r; });
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
        const QImage frame = imageOf(*result);
        QCOMPARE(frame.size(), QSize(1280, 720));
        QCOMPARE(frame.devicePixelRatio(), 2.0);
    }

    // When the portal cannot take the screenshot (here: a folder stands where its file goes), the
    // capture ends with captureFailed carrying the portal's refusal, and does not hang.
    void portalFailureIsCaptureFailed() {
        QVERIFY(QDir().mkdir(kPortalFile));
        const CaptureResult result = capture(QGuiApplication::primaryScreen());
        QVERIFY(QDir().rmdir(kPortalFile));
        QVERIFY(std::holds_alternative<ScreenshotError>(result));
        const ScreenshotError error = std::get<ScreenshotError>(result);
        QCOMPARE(error.kind(), ScreenshotError::Kind::captureFailed);
        QCOMPARE(error.platformError(), QStringLiteral("The desktop refused the screenshot"));
    }

    // The permission reflects the portal's answer to a screenshot request, and keeps it.
    void permissionReflectsThePortalsAnswer() {
        PortalScreenCapturePermission permission;
        std::optional<bool> answer;
        QVERIFY(QDir().mkdir(kPortalFile)); // the portal cannot take this screenshot
        permission.request(this, [&](bool granted) { answer = granted; });
        QVERIFY(QTest::qWaitFor([&] { return answer.has_value(); }, 20000));
        QVERIFY(QDir().rmdir(kPortalFile));
        QCOMPARE(*answer, false);
        QVERIFY(!permission.isGranted());
        QVERIFY(!PortalScreenCapturePermission().isGranted());

        answer.reset();
        permission.request(this, [&](bool granted) { answer = granted; });
        QVERIFY(QTest::qWaitFor([&] { return answer.has_value(); }, 20000));
        QCOMPARE(*answer, true);
        QVERIFY(permission.isGranted());
        QVERIFY(!QFile::exists(kPortalFile));
    }

    // A capture cancelled while the portal has not answered yet closes the request: nothing
    // reaches the caller, and the next capture works.
    void cancelWhileWaitingDeliversNothing() {
        bool called = false;
        QPointer<ScreenCapture> handle = ScreenshotManager::shared().captureScreenshot(
            QGuiApplication::primaryScreen(), std::nullopt, [&](const CaptureResult&) { called = true; });
        QTest::qWait(1);
        QVERIFY(handle);
        handle->cancel();
        QTest::qWait(1500);
        QVERIFY(!called);
        QVERIFY(!imageOf(capture(QGuiApplication::primaryScreen())).isNull());
    }
};

QTEST_MAIN(CapturePortalTest)
#include "CapturePortalTest.moc"
