/*
 * Drives the chat window through the real ChatWindowManager and ChatWindowController, with a fake
 * AI client, the shared screenshot store and the session keyring deciding whether the user is
 * signed in. Each case sets a sign-in state and an anchor widget, toggles or shows the window,
 * then checks its visibility, geometry, X11 properties and the analytics events and show
 * notification that Reports collects. The controller makes one window and keeps it, so the slots
 * run in order and each starts from the window state the previous one left. frameFor is checked
 * alone and against the geometry the live window takes.
 */
#include "../ui/X11Property.h"
#include "auth/SessionService.h"
#include "auth/TokenStore.h"
#include "capture/ScreenshotStore.h"
#include "chat_window/ChatWindowController.h"
#include "chat_window/ChatWindowManager.h"
#include "chat_window/KeyableWindow.h"
#include "chat_window/ScreenshotChatView.h"
#include "conversation/FakeAiClient.h"
#include "conversation/ScreenshotChatViewModel.h"
#include "core/AnalyticsClient.h"
#include "core/AnalyticsManager.h"
#include "core/AppNotifications.h"
#include "ui/IconButton.h"
#include "ui/Theme.h"
#include "ui/X11WindowHints.h"

#include <QApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using namespace wexo;

namespace {

const QString accessToken = QStringLiteral("accessToken");

// What the chat window reported, in order: its usage events and the notification.
class Reports : public QObject {
public:
    // Both connections last as long as this object, so everything reported from construction on
    // lands in the list in the order it is delivered.
    Reports() {
        connect(&AnalyticsClient::shared(), &AnalyticsClient::tracked, this,
                [this](const QString& event) { list << event; });
        connect(&AppNotifications::shared(), &AppNotifications::chatWindowDidShow, this,
                [this] { list << QStringLiteral("chatWindowDidShow"); });
    }
    // Everything reported by now, including queued notifications.
    QStringList take() {
        QTest::qWait(50);
        // Handing back the list and emptying it makes each comparison cover only what happened
        // since the previous take.
        return std::exchange(list, {});
    }
    QStringList list;
};

const QStringList opened{QStringLiteral("Chat Window Opened"), QStringLiteral("chatWindowDidShow")};
const QStringList closed{QStringLiteral("Chat Window Closed")};

} // namespace

// The chat window is made once per process, so the cases build on each other in order.
class ChatWindowTest : public QObject {
    Q_OBJECT

private:
    // A frameless top-level widget near the bottom right of a 1920x1080 screen plays the bar the
    // window opens above; placement is measured from its geometry.
    QWidget m_anchor{nullptr, Qt::FramelessWindowHint};
    Reports m_reports;

    SessionService m_session;

    KeyableWindow* window() const { return m_controller.window(); }

    // Stores or deletes the token and waits until the session has read the change.
    void setSignedIn(bool signedIn) {
        if (signedIn)
            saveKeychainValue(QStringLiteral("token"), accessToken);
        else
            deleteKeychainValue(accessToken);
        // The spy is made before the post so the read is caught even if the session signals during
        // postAuthStatusChanged itself; wait() then runs the event loop until the signal arrives
        // or times out.
        QSignalSpy read(&m_session, &SessionService::authStatusRead);
        AppNotifications::shared().postAuthStatusChanged();
        QVERIFY(read.wait());
        QCOMPARE(m_session.isSignedIn(), signedIn);
    }
    QRect screenArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

private slots:
    void initTestCase() {
        Theme::registerFonts();
        // setSignedIn stores and deletes the token through the keyring, so no case can run without
        // one.
        QVERIFY(isKeychainAvailable());
        m_anchor.setGeometry(1500, 1000, 300, 60);
        m_anchor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_anchor));
    }

    void cleanupTestCase() { deleteKeychainValue(accessToken); }

    void nothingWithoutToken() {
        // While signed out, even a usable anchor gives no window and no reports.
        setSignedIn(false);
        m_manager.setAnchorProvider([this] { return &m_anchor; });
        m_manager.toggleChatWindow();
        QVERIFY(!window());
        QCOMPARE(m_reports.take(), QStringList());
    }

    void nothingWithoutBarWindow() {
        setSignedIn(true);
        // An empty provider and one that returns null are both tried, each with toggle and show;
        // neither may create a window even when signed in.
        m_manager.setAnchorProvider({});
        m_manager.toggleChatWindow();
        m_manager.showChatWindow();
        m_manager.setAnchorProvider([] { return nullptr; });
        m_manager.toggleChatWindow();
        m_manager.showChatWindow();
        QVERIFY(!window());
        QCOMPARE(m_reports.take(), QStringList());
    }

    void firstToggleOpensAboveTheAnchor() {
        m_manager.setAnchorProvider([this] { return &m_anchor; });
        m_manager.toggleChatWindow();
        QVERIFY(window());
        QVERIFY(window()->isVisible());
        // The first open reports the analytics event and then the show notification, in that
        // order.
        QCOMPARE(m_reports.take(), opened);
        QVERIFY(QTest::qWaitForWindowActive(window()));
        // 40 above the anchor, right edges aligned.
        QCOMPARE(window()->geometry(), QRect(1800 - 500, 1000 - 40 - 900, 500, 900));

        // Frameless, above other windows, on every desktop, and the input takes the focus shortly.
        QVERIFY(window()->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(window()->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(window()->testAttribute(Qt::WA_TranslucentBackground));
        // 0xFFFFFFFF is the EWMH value that puts a window on all desktops.
        QCOMPARE(x11Property(quint32(window()->winId()), "_NET_WM_DESKTOP"), QList<quint32>{0xFFFFFFFF});
        QVERIFY(x11Property(quint32(window()->winId()), "_NET_WM_STATE")
                    ->contains(x11Atom("_NET_WM_STATE_STICKY")));
        // Its translucent panel asks the compositor to blur what lies behind the window.
        QVERIFY(x11Property(quint32(window()->winId()), "_KDE_NET_WM_BLUR_BEHIND_REGION"));
        auto* view = qobject_cast<ScreenshotChatView*>(window()->contentView());
        QVERIFY(view);
        QTRY_VERIFY(view->isInputFocused());
    }

    void toggleHidesAndReopensWhereTheUserLeftIt() {
        QVERIFY(window()->isVisible());
        m_manager.toggleChatWindow();
        QVERIFY(!window()->isVisible());
        // Hiding by toggle reports only the close event, with no notification.
        QCOMPARE(m_reports.take(), closed);

        // Moved while hidden (as by a drag before): it comes back there, not next to the anchor.
        window()->move(100, 80);
        m_manager.toggleChatWindow();
        QVERIFY(window()->isVisible());
        QCOMPARE(m_reports.take(), opened);
        // The size stays 500x900, and the position it was moved to wins over the anchor.
        QCOMPARE(window()->geometry(), QRect(100, 80, 500, 900));
        QVERIFY(QTest::qWaitForWindowActive(window()));
    }

    void showOnVisibleWindowStillReports() {
        QVERIFY(window()->isVisible());
        KeyableWindow* before = window();
        m_manager.showChatWindow();
        QCOMPARE(window(), before);
        QVERIFY(window()->isVisible());
        // Showing a window that is already visible reuses it and still reports an open.
        QCOMPARE(m_reports.take(), opened);
    }

    void minimiseHidesSilently() {
        auto* view = qobject_cast<ScreenshotChatView*>(window()->contentView());
        QCOMPARE(view->minimizeButton()->imageName(), QStringLiteral("minimize_chat"));
        QTest::mouseClick(view->minimizeButton(), Qt::LeftButton);
        QVERIFY(!window()->isVisible());
        // Minimising hides the window without the close event that toggling reports.
        QCOMPARE(m_reports.take(), QStringList());

        // Signed out, toggling leaves the hidden window alone; showing does not ask.
        setSignedIn(false);
        m_manager.toggleChatWindow();
        QVERIFY(!window()->isVisible());
        QCOMPARE(m_reports.take(), QStringList());
        // A show reports an open as usual, even while signed out.
        m_manager.showChatWindow();
        QVERIFY(window()->isVisible());
        QCOMPARE(m_reports.take(), opened);
    }

    void placedNextToAnyAnchor_data() {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QRect>("expected");
        // Expected rects follow from a 1920x1080 area and a 500x900 window whose right edge meets
        // the anchor's and whose bottom is 40 above the anchor's top: 1500 + 300 - 500 = 1300 and
        // 1000 - 40 - 900 = 60.
        QTest::newRow("bar at the bottom right") << QRect(1500, 1000, 300, 60) << QRect(1300, 60, 500, 900);
        // A right edge at 220 would put x at -280, so x is clamped to 0.
        QTest::newRow("anchor near the left edge: moved right into the screen")
            << QRect(20, 1000, 200, 50) << QRect(0, 60, 500, 900);
        // A right edge at 2100 gives x 1600, which is clamped to 1420 so the window ends at 1920.
        QTest::newRow("anchor half off the right edge: moved left")
            << QRect(1800, 1000, 300, 50) << QRect(1920 - 500, 60, 500, 900);
        // An anchor top of 700 leaves 700 - 40 = 660 above it, so the height shrinks to 660 from y
        // 0.
        QTest::newRow("too little room above: lower, still 40 above the anchor")
            << QRect(1500, 700, 300, 50) << QRect(1300, 0, 500, 660);
        // An anchor top of 300 leaves 260, which is below the 400 minimum height, so the window
        // takes 400 from y 0 and covers the anchor.
        QTest::newRow("no room above for the minimum: at the top, over the anchor")
            << QRect(1500, 300, 300, 50) << QRect(1300, 0, 500, 400);
    }
    void placedNextToAnyAnchor() {
        QFETCH(QRect, anchor);
        QFETCH(QRect, expected);
        // The expected rects hold only on a 1920x1080 primary screen with nothing reserved, so a
        // different screen fails here first.
        QCOMPARE(screenArea(), QRect(0, 0, 1920, 1080));
        QCOMPARE(ChatWindowController::frameFor(anchor, screenArea()), expected);

        // Each row gets a fresh anchor, and showWindow must move the existing window next to it
        // rather than make another.
        QWidget anchorWindow(nullptr, Qt::FramelessWindowHint);
        anchorWindow.setGeometry(anchor);
        anchorWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&anchorWindow));
        KeyableWindow* before = window();
        m_controller.showWindow(&anchorWindow);
        QCOMPARE(window(), before);
        QCOMPARE(window()->geometry(), expected);
        QVERIFY(window()->isVisible());
    }

    void resizableDownToTheContentMinimum() {
        // Starts from a known geometry, because the previous case left the window wherever its
        // last row placed it.
        window()->setGeometry(600, 100, 500, 900);
        QTRY_COMPARE(window()->geometry(), QRect(600, 100, 500, 900));
        QCOMPARE(window()->minimumSize(), QSize(300, 400));
        // Drag the left edge 100 to the left, then the bottom right corner far up and left.
        QWidget* left = window()->childAt(1, 450);
        QVERIFY(left && left->cursor().shape() == Qt::SizeHorCursor);
        QTest::mousePress(left, Qt::LeftButton, {}, QPoint(2, 10));
        // Pressing at x 2 and moving to x -98 drags the edge 100 to the left: x goes from 600 to
        // 500 and the width from 500 to 600, with the right edge unchanged.
        QTest::mouseMove(left, QPoint(-98, 10));
        QTest::mouseRelease(left, Qt::LeftButton, {}, QPoint(-98, 10));
        QTRY_COMPARE(window()->geometry(), QRect(500, 100, 600, 900));

        // After the first drag the window is 600x900, so (598, 898) lies in the bottom-right grip.
        QWidget* corner = window()->childAt(598, 898);
        QVERIFY(corner && corner->cursor().shape() == Qt::SizeFDiagCursor);
        QTest::mousePress(corner, Qt::LeftButton, {}, QPoint(2, 2));
        // A drag of -600, -800 would leave 0x100, so the size stops at the 300x400 minimum and the
        // top left stays put.
        QTest::mouseMove(corner, QPoint(-598, -798));
        QTest::mouseRelease(corner, Qt::LeftButton, {}, QPoint(-598, -798));
        QTRY_COMPARE(window()->geometry(), QRect(500, 100, 300, 400));
    }

private:
    X11WindowHints m_hints;
    // Members are built in declaration order, so m_hints and m_session, declared above, exist
    // before the controller and manager that are given them.
    ChatWindowController m_controller{
        m_hints,
        std::make_unique<ScreenshotChatViewModel>(
            std::make_shared<FakeAiClient>(std::chrono::milliseconds(1)), ScreenshotStore::shared())};
    ChatWindowManager m_manager{m_controller, m_session, AnalyticsManager::shared(),
                                AppNotifications::shared()};
};

QTEST_MAIN(ChatWindowTest)
#include "ChatWindowTest.moc"
