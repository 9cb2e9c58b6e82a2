// The overlay on the real X server (Xvfb), over a window of known colours. QTest input for the
// gesture rules, xdotool for drags and keys from outside the process.

#include "../ui/X11Property.h"
#include "SelectionProbe.h"
#include "area_selection/ScreenSelectionManager.h"
#include "capture/ScreenshotManager.h"
#include "capture/ScreenshotStore.h"
#include "capture/X11ScreenGrabber.h"
#include "platform/Platform.h"
#include "support/OverlayWait.h"
#include "support/ProcessHelpers.h"
#include "support/ScreenWindows.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>

using namespace wexo;
using namespace wexo::test;

namespace {

// Compares colours with a tolerance of one per channel, so values computed here with integer or
// rounded arithmetic still match colours grabbed from the screen.
bool near(QRgb a, QRgb b) {
    return qAbs(qRed(a) - qRed(b)) <= 1 && qAbs(qGreen(a) - qGreen(b)) <= 1 && qAbs(qBlue(a) - qBlue(b)) <= 1;
}

} // namespace

class AreaSelectionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Needs the xcb platform, because the checks read real screen contents through
        // X11ScreenGrabber and X window properties.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // Uses the platform's own grabber factory, so overlays freeze real X11 frames.
        ScreenshotManager::shared().setGrabberFactory(m_platform.grabberFactory());
        ScreenSelectionManager::setWindowHints(m_platform.windowHints());
        m_screen = QGuiApplication::primaryScreen();
        m_background = std::make_unique<QuadrantWindow>(m_screen);
        m_background->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_background.get()));
        // Waits until a real grab shows the background's top-left colour at (10, 10), so no case
        // starts before the window is on screen.
        QTRY_COMPARE(X11ScreenGrabber::grabDevicePixels(m_screen).pixel(10, 10), quadrantTopLeft);
    }

    void cleanup() {
        // No overlay may outlive a test case.
        if (ScreenSelectionOverlay* overlay = ScreenSelectionManager::overlayWindow())
            QTest::keyClick(overlay, Qt::Key_Escape);
        QTRY_VERIFY(!ScreenSelectionManager::overlayWindow());
        // The next case starts on the background again, once it has repainted where the overlay was.
        QTRY_COMPARE(X11ScreenGrabber::grabDevicePixels(m_screen).pixel(10, 10), quadrantTopLeft);
    }

    // All four directions span x 100 to 400 and y 200 to 260, so each must give 100, 200 with size
    // 300 by 60.
    void dragGivesTheSameRectangleInEveryDirection_data() {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::newRow("down right") << QPoint(100, 200) << QPoint(400, 260);
        QTest::newRow("up left") << QPoint(400, 260) << QPoint(100, 200);
        QTest::newRow("down left") << QPoint(400, 200) << QPoint(100, 260);
        QTest::newRow("up right") << QPoint(100, 260) << QPoint(400, 200);
    }

    void dragGivesTheSameRectangleInEveryDirection() {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        auto [probe, completion] = SelectionProbe::make();
        ScreenSelectionManager::startSelection(m_screen, completion);
        // QPointer turns null when the overlay widget is deleted, which the last check waits for.
        QPointer<ScreenSelectionOverlay> overlay = waitForOverlay();
        QVERIFY(overlay);
        QCOMPARE(overlay->cursor().shape(), Qt::CrossCursor);
        QTest::mousePress(overlay, Qt::LeftButton, {}, from);
        QTest::mouseMove(overlay, to);
        QTest::mouseRelease(overlay, Qt::LeftButton, {}, to);
        QCOMPARE(probe->calls, 1);
        QCOMPARE(*probe->area, QRectF(100, 200, 300, 60));
        // After a completed selection the overlay must be deleted, not only hidden.
        QTRY_VERIFY(!overlay);
    }

    void clickWithoutDragGivesAZeroSizedRectangle() {
        auto [probe, completion] = SelectionProbe::make();
        ScreenSelectionManager::startSelection(m_screen, completion);
        ScreenSelectionOverlay* overlay = waitForOverlay();
        QVERIFY(overlay);
        // Press and release at one point give an empty rectangle at that point rather than no
        // area.
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(321, 123));
        QCOMPARE(probe->calls, 1);
        QCOMPARE(*probe->area, QRectF(321, 123, 0, 0));
    }

    void escapeCancels_data() {
        QTest::addColumn<bool>("duringDrag");
        QTest::newRow("before a drag") << false;
        QTest::newRow("during a drag") << true;
    }

    void escapeCancels() {
        QFETCH(bool, duringDrag);
        auto [probe, completion] = SelectionProbe::make();
        ScreenSelectionManager::startSelection(m_screen, completion);
        QPointer<ScreenSelectionOverlay> overlay = waitForOverlay();
        QVERIFY(overlay);
        if (duringDrag) {
            QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(50, 50));
            QTest::mouseMove(overlay, QPoint(150, 120));
        }
        QTest::keyClick(overlay, Qt::Key_Escape);
        // The manager forgets the overlay as soon as Escape is handled; deleting the widget may
        // follow later.
        QVERIFY(!ScreenSelectionManager::overlayWindow());
        QTRY_VERIFY(!overlay);
        // Cancelling does not call the completion.
        QCOMPARE(probe->calls, 0);

        // The next request opens a new overlay that works.
        auto [next, nextCompletion] = SelectionProbe::make();
        ScreenSelectionManager::startSelection(m_screen, nextCompletion);
        ScreenSelectionOverlay* second = waitForOverlay();
        QVERIFY(second);
        QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(7, 9));
        QCOMPARE(next->calls, 1);
        // The cancelled request's completion still has no call after the second selection
        // completes.
        QCOMPARE(probe->calls, 0);
    }

    void escapeFromTheKeyboardCancels() {
        auto [probe, completion] = SelectionProbe::make();
        ScreenSelectionManager::startSelection(m_screen, completion);
        QPointer<ScreenSelectionOverlay> overlay = waitForOverlay();
        QVERIFY(overlay);
        // xdotool's key goes to the window with the keyboard focus, so the overlay must be active
        // first.
        QVERIFY(QTest::qWaitForWindowActive(overlay));
        // Sends Escape through the X server from another process instead of posting a Qt event.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY(!overlay);
        QCOMPARE(probe->calls, 0);
    }

    // The whole screen is painted once while the overlay opens, takes the focus and holds the
    // keyboard; a selection then repaints only around itself.
    void theOverlayIsPaintedOnceAsItOpens() {
        // Installed on the application, the filter sees every paint event; it records only the
        // overlay's paint rectangles and returns false so painting goes on.
        struct PaintCounter : QObject {
            QList<QRect> paints;
            bool eventFilter(QObject* watched, QEvent* event) override {
                if (event->type() == QEvent::Paint && watched == ScreenSelectionManager::overlayWindow())
                    paints.append(static_cast<QPaintEvent*>(event)->rect());
                return false;
            }
        } counter;
        qApp->installEventFilter(&counter);
        auto [probe, completion] = SelectionProbe::make();
        ScreenSelectionManager::startSelection(m_screen, completion);
        ScreenSelectionOverlay* overlay = waitForOverlay();
        QVERIFY(overlay);
        QVERIFY(QTest::qWaitForWindowActive(overlay));
        QTRY_VERIFY(overlay->holdsKeyboard());
        // A 300 ms wait leaves room for further repaints; exactly one, of the whole overlay, may
        // have happened.
        QTest::qWait(300);
        QCOMPARE(counter.paints, QList<QRect>{overlay->rect()});

        QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(100, 100));
        QTest::mouseMove(overlay, QPoint(140, 120));
        QTRY_COMPARE(counter.paints.size(), 2);
        // The drag from (100, 100) to (140, 120) spans 40 pixels, so a repaint narrower than 100
        // shows it was limited to the selection rather than the whole overlay.
        QVERIFY(counter.paints.last().width() < 100);
        qApp->removeEventFilter(&counter);
    }

    void aSecondRequestIsIgnoredWithALine_data() {
        QTest::addColumn<bool>("whileGrabbing");
        QTest::newRow("overlay shown") << false;
        QTest::newRow("overlay still grabbing its frame") << true;
    }

    void aSecondRequestIsIgnoredWithALine() {
        QFETCH(bool, whileGrabbing);
        auto [first, firstCompletion] = SelectionProbe::make();
        auto [second, secondCompletion] = SelectionProbe::make();
        ScreenSelectionManager::startSelection(m_screen, firstCompletion);
        // With whileGrabbing the second request follows startSelection at once, before the overlay
        // has been shown.
        ScreenSelectionOverlay* overlay = whileGrabbing ? nullptr : waitForOverlay();
        QVERIFY(whileGrabbing || overlay);
        // standardOutputOf returns what the call wrote to standard output, here the one line the
        // ignored request prints.
        const QString output =
            standardOutputOf([&] { ScreenSelectionManager::startSelection(m_screen, secondCompletion); });
        QCOMPARE(output, QStringLiteral("Overlay already active, ignoring new request.\n"));
        if (whileGrabbing)
            overlay = waitForOverlay();
        QVERIFY(overlay);
        QTest::qWait(300); // time for a second overlay to appear, which it must not
        QCOMPARE(ScreenSelectionManager::overlayWindow(), overlay);
        int overlays = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            overlays += qobject_cast<ScreenSelectionOverlay*>(widget) && widget->isVisible();
        QCOMPARE(overlays, 1);

        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(first->calls, 1);
        // The click completes only the first request; the ignored one is never called.
        QCOMPARE(second->calls, 0);
    }

    void overlayShowsTheFrameDimmedWithTheSelection() {
        auto [probe, completion] = SelectionProbe::make();
        ScreenSelectionManager::startSelection(m_screen, completion);
        ScreenSelectionOverlay* overlay = waitForOverlay();
        QVERIFY(overlay);
        QCOMPARE(overlay->geometry(), m_screen->geometry());
        // Override-redirect: no window manager moves it, and it shows on whichever desktop is in use.
        QVERIFY(isOverrideRedirect(quint32(overlay->winId())));
        // Expected colour of the dimmed background: 7/10 of each channel with integer division, so
        // 255 becomes 178.
        const auto dimmed = [](QRgb c) {
            return qRgb(qRed(c) * 7 / 10, qGreen(c) * 7 / 10, qBlue(c) * 7 / 10);
        };
        // Polls real grabs until the overlay's dimmed frame is on screen at (10, 10).
        QTRY_VERIFY(
            near(X11ScreenGrabber::grabDevicePixels(m_screen).pixel(10, 10), dimmed(quadrantTopLeft)));

        QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(100, 100));
        QTest::mouseMove(overlay, QPoint(300, 200));
        QImage shown;
        // (10, 10) lies outside the selection from (100, 100) to (300, 200) and (200, 150) inside
        // it, so the grab shows the selection once the two differ.
        QVERIFY(QTest::qWaitFor([&] {
            shown = X11ScreenGrabber::grabDevicePixels(m_screen);
            return shown.pixel(200, 150) != shown.pixel(10, 10);
        }));
        // Inside: white at 0.2 over the dimmed frame; the outline is white; outside still dimmed.
        const QRgb fill = shown.pixel(200, 150);
        // White at 0.2 over a channel c gives c times 0.8 plus 51: a channel dimmed to 178.5 gives
        // 142.8 + 51 = 193.8, rounded to 194, and a channel at 0 gives 51.
        QVERIFY2(near(fill, qRgb(qRound(178.5 * 0.8 + 51), 51, 51)), qPrintable(QString::number(fill, 16)));
        // (100, 150) lies on the left edge at x 100 and (200, 200) on the bottom edge at y 200,
        // both on the white outline.
        QCOMPARE(shown.pixel(100, 150), qRgb(255, 255, 255));
        QCOMPARE(shown.pixel(200, 200), qRgb(255, 255, 255));
        // (50, 50) is above and left of the selection and (350, 150) right of it, so both remain
        // merely dimmed.
        QVERIFY(near(shown.pixel(50, 50), dimmed(quadrantTopLeft)));
        QVERIFY(near(shown.pixel(350, 150), dimmed(quadrantTopLeft)));
        QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(300, 200));
        QCOMPARE(probe->calls, 1);
    }

    void xdotoolDragThenAreaCaptureHoldsWhatTheUserSaw() {
        // What the background window shows, painted here: a grab could still hold an earlier overlay.
        QImage background(m_screen->geometry().size(), QImage::Format_RGB32);
        QPainter painter(&background);
        paintQuadrants(painter, background.size());
        painter.end();
        const int w = m_screen->geometry().width();
        const int h = m_screen->geometry().height();
        // The drag runs from below-right of the screen centre to above-left of it, so the area
        // straddles the centre; on a 1000 by 800 screen it is 420, 350 with size 140 by 90.
        const QPoint from(w / 2 + 60, h / 2 + 40);
        const QPoint to(w / 2 - 80, h / 2 - 50);

        auto [probe, completion] = SelectionProbe::make();
        bool overlayHidden = false;
        std::optional<CaptureResult> stored;
        // The wrapper passes the call on to the probe, records whether any overlay is still
        // registered or visible at that moment, and then captures the area from the frame the
        // completion received.
        ScreenSelectionManager::startSelection(m_screen, [&, completion = completion](const QRectF& area,
                                                                                      const QImage& frame) {
            completion(area, frame);
            overlayHidden = !ScreenSelectionManager::overlayWindow();
            for (QWidget* widget : QApplication::topLevelWidgets())
                overlayHidden =
                    overlayHidden && !(qobject_cast<ScreenSelectionOverlay*>(widget) && widget->isVisible());
            ScreenshotManager::shared().captureAndStore(
                m_screen, area, [&](const CaptureResult& r) { stored = r; }, frame);
        });
        QVERIFY(waitForOverlay());
        // Turns a point into the two coordinate arguments xdotool takes.
        const auto at = [](QPoint p) { return QStringList{QString::number(p.x()), QString::number(p.y())}; };
        // One xdotool run: move to from, press button 1, move through the midpoint to to, release
        // button 1.
        QVERIFY(xdotool(
            QStringList{QStringLiteral("mousemove")} + at(from) +
            QStringList{QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove")} +
            at((from + to) / 2) + QStringList{QStringLiteral("mousemove")} + at(to) +
            QStringList{QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_COMPARE(probe->calls, 1);
        // No overlay was registered or visible when the completion ran, so it was hidden before
        // the capture began.
        QVERIFY(overlayHidden);
        const QRectF expected = QRectF(QPointF(from), QPointF(to)).normalized();
        QCOMPARE(*probe->area, expected);
        QTRY_VERIFY(stored);
        // The capture ended with an image rather than another kind of result.
        QVERIFY(std::holds_alternative<QImage>(*stored));
        // Exactly the screen as it was before the overlay: no dimming, no fill, no outline.
        const QImage image = ScreenshotStore::shared().newScreenshot()->image();
        QCOMPARE(image.size(), expected.size().toSize());
        // The stored image equals the locally painted background cropped to the selection, pixel
        // for pixel.
        QCOMPARE(image, background.copy(expected.toRect()));
        QCOMPARE(image.pixel(0, 0), quadrantTopLeft);
        // The area straddles the centre, so its corners fall in the top-left and bottom-right
        // quadrants.
        QCOMPARE(image.pixel(image.width() - 1, image.height() - 1), quadrantBottomRight);
    }

private:
    QScreen* m_screen = nullptr;
    // Background window of coloured quadrants that every overlay is shown over, kept for the whole
    // run.
    std::unique_ptr<QuadrantWindow> m_background;

private:
    Platform m_platform{SessionKind::X11};
};

QTEST_MAIN(AreaSelectionTest)
#include "AreaSelectionTest.moc"
