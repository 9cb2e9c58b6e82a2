// Captures with the bar on one screen, the pointer and the focus on a second and the primary
// screen a third, on Qt's offscreen platform with three screens (tests/capture/screens.json).
// There a screen grab returns what this process's windows painted, in global coordinates.

#include "AppTestSupport.h"

#include "app/AppServices.h"
#include "app/AppState.h"
#include "area_selection/ScreenSelectionManager.h"
#include "auth/AuthClient.h"
#include "auth/SessionService.h"
#include "auth/TokenStore.h"
#include "bar/BarWindowManager.h"
#include "capture/ScreenshotManager.h"
#include "capture/ScreenshotStore.h"
#include "chat_window/ChatWindowController.h"
#include "chat_window/KeyableWindow.h"
#include "core/AppNotifications.h"
#include "support/OffscreenScreenGrabber.h"
#include "support/ScreenWindows.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QTest>

#include <memory>
#include <vector>

using namespace wexo;
using namespace wexo::test;

namespace {

// The screen of the bar: its origin is not 0,0 and its size differs from the others'.
const QString kBarScreen = QStringLiteral("offset");
const QColor kBarScreenColour(40, 160, 220);
const QColor kOtherScreenColour(220, 90, 30);
// Window coordinates on the bar's screen: a white marker that shows where a crop begins.
const QRect kMarker(300, 200, 40, 30);
// Where the bar goes on its screen, clear of the marker and of the areas dragged out below.
const QPoint kBarOffset(400, 600);

} // namespace

class AppStateScreensTest : public QObject {
    Q_OBJECT

    TestPermission m_permission;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<AppState> m_state;
    std::vector<std::unique_ptr<ColourWindow>> m_backgrounds;
    QScreen* m_barScreen = nullptr;
    QScreen* m_pointerScreen = nullptr;
    ColourWindow* m_pointerBackground = nullptr;

    QImage storedImage() const {
        const auto& item = ScreenshotStore::shared().newScreenshot();
        return item ? item->image() : QImage();
    }

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::screens().size(), 3);
        m_services = std::make_unique<AppServices>(SessionKind::X11);
        ScreenshotManager::shared().setGrabberFactory(
            [] { return std::make_unique<OffscreenScreenGrabber>(); });
        QScreen* primary = QGuiApplication::primaryScreen();
        m_barScreen = screenNamed(kBarScreen);
        QVERIFY(m_barScreen);
        QVERIFY(m_barScreen != primary);
        QVERIFY(m_barScreen->geometry().topLeft() != QPoint(0, 0));
        QCOMPARE(m_barScreen->devicePixelRatio(), 1.0);
        for (QScreen* screen : QGuiApplication::screens()) {
            QVERIFY(screen == m_barScreen || screen->size() != m_barScreen->size());
            if (screen != m_barScreen && screen != primary)
                m_pointerScreen = screen;
            const bool isBarScreen = screen == m_barScreen;
            auto& window = m_backgrounds.emplace_back(std::make_unique<ColourWindow>(
                screen, isBarScreen ? kBarScreenColour : kOtherScreenColour, kMarker));
            if (screen == m_pointerScreen)
                m_pointerBackground = window.get();
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        }
        QVERIFY(m_pointerScreen);

        Theme::registerFonts();

        // Signed in and permitted: the state object shows the bar.
        m_permission.granted = true;
        saveKeychainValue(tokenWithPayload(R"({"sub":"user-1"})"), AuthClient::accessTokenKey);
        // The session reads the keyring again, as after a sign-in.
        AppNotifications::shared().postAuthStatusChanged();
        QTRY_VERIFY(m_services->session().isSignedIn());
        m_state = std::make_unique<AppState>(*m_services, m_permission);
        deleteKeychainValue(AuthClient::accessTokenKey);
        QVERIFY(m_state->isLoggedIn());
        m_state->showInitialWindow();
        QWidget* bar = m_state->window();
        QVERIFY(bar);
        QCOMPARE(bar, m_services->barWindowManager().window());
        QVERIFY(QTest::qWaitForWindowExposed(bar));
        QCOMPARE(bar->screen(), primary); // where it starts

        // The user drags the bar onto the other screen.
        bar->move(m_barScreen->geometry().topLeft() + kBarOffset);
        QTRY_COMPARE(bar->screen(), m_barScreen);
        QCOMPARE(m_state->targetScreen(), m_barScreen);
    }

    void init() {
        ScreenshotStore::shared().setNewScreenshot(std::nullopt);
        // A chat window left from an earlier capture would be in the next grab.
        if (QWidget* chat = m_services->chatWindowController().window())
            chat->hide();
        // The pointer and the focus are on a screen that is neither the bar's nor the primary one.
        QCursor::setPos(m_pointerScreen, m_pointerScreen->geometry().center());
        QCOMPARE(QGuiApplication::screenAt(QCursor::pos()), m_pointerScreen);
        m_pointerBackground->requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), m_pointerBackground);
    }

    void cleanupTestCase() {
        if (QWidget* bar = m_services->barWindowManager().window())
            bar->hide();
    }

    void aFullScreenCaptureTakesTheBarsScreen() {
        m_state->captureFullScreen();
        QTRY_VERIFY(!storedImage().isNull());
        const QImage image = storedImage();
        QCOMPARE(image.size(), m_barScreen->size());
        QCOMPARE(image.pixel(10, 10), kBarScreenColour.rgb());
        QCOMPARE(image.pixel(kMarker.topLeft()), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(kMarker.topLeft() - QPoint(1, 1)), kBarScreenColour.rgb());
        QTRY_VERIFY(m_services->chatWindowController().window() &&
                    m_services->chatWindowController().window()->isVisible());
    }

    void anAreaCaptureSelectsOnTheBarsScreen() {
        m_state->startAreaCapture();
        QTRY_VERIFY(ScreenSelectionManager::overlayWindow() &&
                    ScreenSelectionManager::overlayWindow()->isVisible());
        ScreenSelectionOverlay* overlay = ScreenSelectionManager::overlayWindow();
        QVERIFY(QTest::qWaitForWindowExposed(overlay));
        QCOMPARE(overlay->screen(), m_barScreen);
        QCOMPARE(overlay->geometry(), m_barScreen->geometry());
        QCOMPARE(overlay->frozenFrame().size(), m_barScreen->size());

        // From 20,10 above and left of the marker's corner, 120 by 80.
        const QPoint from = kMarker.topLeft() - QPoint(20, 10);
        const QPoint to = from + QPoint(120, 80);
        QTest::mousePress(overlay, Qt::LeftButton, {}, from);
        QTest::mouseMove(overlay, (from + to) / 2);
        QTest::mouseMove(overlay, to);
        QTest::mouseRelease(overlay, Qt::LeftButton, {}, to);

        QTRY_VERIFY(!storedImage().isNull());
        const QImage image = storedImage();
        QCOMPARE(image.size(), QSize(120, 80));
        QCOMPARE(image.pixel(0, 0), kBarScreenColour.rgb());
        QCOMPARE(image.pixel(20, 10), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(19, 9), kBarScreenColour.rgb());
        QTRY_VERIFY(m_services->chatWindowController().window() &&
                    m_services->chatWindowController().window()->isVisible());
    }
};

QTEST_MAIN(AppStateScreensTest)
#include "AppStateScreensTest.moc"
