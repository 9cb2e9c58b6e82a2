// The floating bar under a real X server: its width and place, the capture buttons and their key
// caps, hover, dragging, and the chat and preferences windows it opens and keeps apart.
#include "WindowTestSupport.h"
#include "auth/SessionService.h"
#include "auth/TokenStore.h"
#include "bar/BarButtonsView.h"
#include "bar/BarShortcutButton.h"
#include "bar/BarWindowManager.h"
#include "chat_window/ChatWindowController.h"
#include "chat_window/ChatWindowManager.h"
#include "chat_window/KeyableWindow.h"
#include "core/AnalyticsClient.h"
#include "core/AppNotifications.h"
#include "preferences/PreferencesWindowController.h"
#include "preferences/PreferencesWindowManager.h"
#include "shortcuts/ShortcutManager.h"
#include "shortcuts/ShortcutPillView.h"
#include "shortcuts/ShortcutRegistry.h"
#include "support/TestServices.h"
#include "ui/IconButton.h"
#include "ui/Theme.h"

#include <QSignalSpy>
#include <QTest>

using namespace wexo;
using namespace Qt::StringLiterals;

namespace {

// Keychain account for the token that chatAndPreferencesNeverShowTogether saves and
// cleanupTestCase deletes.
const QString accessTokenAccount = u"accessToken"_s;

// Stores the binding in the registry and then reports the same name and value through the shortcut
// manager, so the bar's buttons show the new text, as madeOnceAtTheBottomRight checks right after
// each call.
void setBinding(const ShortcutName& name, const std::optional<KeyShortcut>& shortcut) {
    test::appServices().shortcutManager().registry().setShortcut(name, shortcut);
    test::appServices().shortcutManager().shortcutChanged(name, shortcut);
}

} // namespace

class BarWindowTest : public QObject {
    Q_OBJECT

private:
    // window() gives the bar only once it exists; madeOnceAtTheBottomRight expects it null before
    // barWindow() makes it.
    static BarView* bar() { return test::appServices().barWindowManager().window(); }
    static BarButtonsView* buttons() { return bar()->buttonsView(); }

    // New key caps appear with the next pass of the event loop.
    static bool capsShown(QWidget* button, int count) {
        const QList<ShortcutPillView*> caps = button->findChildren<ShortcutPillView*>();
        return caps.size() == count &&
               std::all_of(caps.begin(), caps.end(), [](auto* cap) { return cap->isVisible(); });
    }

    // Analytics event names in the order they were tracked. init clears the list before each test.
    QStringList m_events;

private slots:
    void initTestCase() {
        test::appServices();
        Theme::registerFonts();
        test::applyDarkAppearance();
        // Every tracked event is recorded, so the chat tests can compare the exact sequence,
        // including events that must not appear.
        connect(&AnalyticsClient::shared(), &AnalyticsClient::tracked, this,
                [this](const QString& event) { m_events.append(event); });
    }

    // Removes the token saved by the chat test so it does not stay in the keychain after the run.
    void cleanupTestCase() { deleteKeychainValue(accessTokenAccount); }

    void init() { m_events.clear(); }

    // Each row gives the area and screen shortcut texts and the width barWidth must return. One
    // cleared text beside a three-character one still gives 400, both cleared give 360, and a
    // four-character text beside a three-character one gives 420.
    void widthFollowsTheShortcutTexts_data() {
        QTest::addColumn<QString>("area");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<int>("width");
        QTest::newRow("defaults") << u"⇧⌘A"_s << u"⇧⌘S"_s << 400;
        QTest::newRow("area cleared") << u"??"_s << u"⇧⌘S"_s << 400;
        QTest::newRow("screen cleared") << u"⇧⌘A"_s << u"??"_s << 400;
        QTest::newRow("both cleared") << u"??"_s << u"??"_s << 360;
        QTest::newRow("four and three") << u"⌥⇧⌘A"_s << u"⇧⌘S"_s << 420;
        QTest::newRow("four and two") << u"??"_s << u"⌃⇧⌘S"_s << 420;
        QTest::newRow("four and four") << u"⌥⇧⌘A"_s << u"⌃⇧⌘S"_s << 440;
        QTest::newRow("five on area") << u"⌃⌥⇧⌘A"_s << u"⇧⌘S"_s << 440;
        QTest::newRow("five on screen") << u"⇧⌘A"_s << u"⌃⌥⇧⌘S"_s << 440;
        QTest::newRow("two and one") << u"??"_s << u"A"_s << 440;
        // The function glyph is two code points but one character.
        QTest::newRow("function glyph") << u"\U0001F310\uFE0E⌘A"_s << u"⇧⌘S"_s << 400;
        QTest::newRow("key name of two characters") << u"⌘F5"_s << u"⇧⌘F12"_s << 440;
    }

    void widthFollowsTheShortcutTexts() {
        QFETCH(QString, area);
        QFETCH(QString, screen);
        QFETCH(int, width);
        // barWidth is static, so widths are checked without making a window.
        QCOMPARE(BarWindowManager::barWidth(area, screen), width);
    }

    // This test must run before the others: QTest runs slots in declaration order, and this one
    // checks that no bar exists yet, makes the window that later tests use, and leaves the default
    // bindings in place.
    void madeOnceAtTheBottomRight() {
        // A cleared area shortcut shows as "??": two characters against three is still 400.
        setBinding(ShortcutName::areaShortcut(), std::nullopt);
        QVERIFY(!bar());
        BarView* window = test::appServices().barWindowManager().barWindow();
        QCOMPARE(window, bar());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        const QRect available = window->screen()->availableGeometry();
        // The frame sits 20 px in from the right and bottom of the available area. For an
        // available area of 0,0,1920,1040 that is x = 1920 − 20 − 400 = 1500 and y = 1040 − 20 −
        // 38 = 982.
        QCOMPARE(window->frameGeometry(),
                 QRect(available.right() + 1 - 20 - 400, available.bottom() + 1 - 20 - 38, 400, 38));
        // Equal minimum and maximum sizes fix the bar at 400 by 38.
        QCOMPARE(window->minimumSize(), QSize(400, 38));
        QCOMPARE(window->maximumSize(), QSize(400, 38));
        QVERIFY(window->windowFlags().testFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint));
        // In EWMH, 0xFFFFFFFF in _NET_WM_DESKTOP puts the window on all desktops.
        QCOMPARE(test::cardinalProperty(window, "_NET_WM_DESKTOP"), std::optional<quint32>(0xFFFFFFFF));
        QCOMPARE(test::appServices().barWindowManager().barWindow(), window);

        QCOMPARE(buttons()->areaButton()->title(), u"Area"_s);
        QCOMPARE(buttons()->areaButton()->shortcutDescription(), u"??"_s);
        QCOMPARE(buttons()->screenButton()->title(), u"Screen"_s);
        QCOMPARE(buttons()->screenButton()->shortcutDescription(), u"⇧⌘S"_s);
        // QTRY because new caps appear only on the next pass of the event loop.
        QTRY_VERIFY(capsShown(buttons()->areaButton(), 2));
        QVERIFY(test::saveScreenshot(window, u"bar-area-cleared"_s));

        // A binding changed later shows at once; the width stays until the next start.
        setBinding(ShortcutName::areaShortcut(),
                   KeyShortcut{Qt::Key_A, ModifierRole::Command | ModifierRole::Shift});
        QCOMPARE(buttons()->areaButton()->shortcutDescription(), u"⇧⌘A"_s);
        setBinding(
            ShortcutName::screenShortcut(),
            KeyShortcut{Qt::Key_S, ModifierRole::Control | ModifierRole::Option | ModifierRole::Command});
        QCOMPARE(buttons()->screenButton()->shortcutDescription(), u"⌃⌥⌘S"_s);
        // For a three-character and a four-character text, barWidth gives 420, yet the window made
        // earlier keeps 400.
        QCOMPARE(window->width(), 400);
        // Restores the default so the screenshot and the later tests see the default texts.
        setBinding(ShortcutName::screenShortcut(),
                   ShortcutManager::defaultShortcut(ShortcutName::screenShortcut()));
        QTRY_VERIFY(capsShown(buttons()->areaButton(), 3));
        QTRY_VERIFY(capsShown(buttons()->screenButton(), 3));
        QVERIFY(test::saveScreenshot(window, u"bar"_s));
    }

    void captureButtonsPostTheirRequests() {
        QSignalSpy area(&AppNotifications::shared(), &AppNotifications::triggerAreaCapture);
        QSignalSpy screen(&AppNotifications::shared(), &AppNotifications::triggerScreenCaptureAndSave);
        // Each button emits only its own signal: after the screen click, the area spy stays at
        // zero, and the reverse holds after the area click.
        QTest::mouseClick(buttons()->screenButton(), Qt::LeftButton);
        QTRY_COMPARE(screen.count(), 1);
        QCOMPARE(area.count(), 0);
        QTest::mouseClick(buttons()->areaButton(), Qt::LeftButton);
        QTRY_COMPARE(area.count(), 1);
        QCOMPARE(screen.count(), 1);
    }

    void hoverFollowsThePointer() {
        BarShortcutButton* area = buttons()->areaButton();
        QVERIFY(!area->isHovered());
        // The check at the start assumes the pointer is not over the area button when this test
        // begins.
        QTest::mouseMove(area, area->rect().center());
        QTRY_VERIFY(area->isHovered());
        QVERIFY(!buttons()->screenButton()->isHovered());
        QVERIFY(test::saveScreenshot(bar(), u"bar-hovered"_s));
        QTest::mouseMove(buttons()->screenButton(), buttons()->screenButton()->rect().center());
        QTRY_VERIFY(!area->isHovered());
        QVERIFY(buttons()->screenButton()->isHovered());
    }

    void draggedByItsBackground() {
        // At (6, 19), near the left edge and at half the height of 38, the child under the point
        // is the buttons view itself and not a button, so a press there drags the window.
        const QPoint grip(6, 19);
        QCOMPARE(bar()->childAt(grip), buttons());
        const QPoint start = bar()->pos();
        QTest::mousePress(bar(), Qt::LeftButton, {}, grip);
        QTest::mouseMove(bar(), grip + QPoint(-300, -200));
        QTest::mouseRelease(bar(), Qt::LeftButton, {}, grip + QPoint(-300, -200));
        // Pressing, moving by (−300, −200) and releasing shifts the window by the same offset.
        QTRY_COMPARE(bar()->pos(), start + QPoint(-300, -200));
        // A later request returns the window where the user left it.
        QCOMPARE(test::appServices().barWindowManager().barWindow(), bar());
        QCOMPARE(bar()->pos(), start + QPoint(-300, -200));
        QCOMPARE(bar()->size(), QSize(400, 38));
    }

    void chatAndPreferencesNeverShowTogether() {
        // Saving the token and posting an auth change makes the session read a signed-in state
        // before the chat button is used.
        saveKeychainValue(u"test-access-token"_s, accessTokenAccount);
        QSignalSpy signedIn(&test::appServices().session(), &SessionService::authStatusRead);
        AppNotifications::shared().postAuthStatusChanged();
        QVERIFY(signedIn.wait());
        // Both managers place their windows against this test's bar.
        test::appServices().chatWindowManager().setAnchorProvider([] { return bar(); });
        test::appServices().preferencesWindowManager().setAnchorProvider([] { return bar(); });
        QSignalSpy chatShown(&AppNotifications::shared(), &AppNotifications::chatWindowDidShow);
        QSignalSpy preferencesShown(&AppNotifications::shared(), &AppNotifications::preferencesWindowDidShow);

        // The chat button opens the chat window above the bar.
        QTest::mouseClick(buttons()->chatButton(), Qt::LeftButton);
        QWidget* chat = test::appServices().chatWindowController().window();
        QVERIFY(chat);
        QVERIFY(chat->isVisible());
        QTRY_COMPARE(chatShown.count(), 1);

        // The more button opens the preferences above the bar, which hides the chat window.
        QTest::mouseClick(buttons()->moreButton(), Qt::LeftButton);
        QWidget* preferences = test::appServices().preferencesWindowController().window();
        QVERIFY(preferences);
        QVERIFY(preferences->isVisible());
        QCOMPARE(preferences->frameGeometry().right(), bar()->frameGeometry().right());
        // The preferences window shares the bar's right edge, and its last row (bottom() + 1) is
        // 40 px above the bar's top.
        QCOMPARE(preferences->frameGeometry().bottom() + 1 + 40, bar()->frameGeometry().top());
        QTRY_VERIFY(!chat->isVisible());
        // The three events arrive in order: opening the chat, opening preferences, and closing the
        // chat that the preferences hid.
        QTRY_COMPARE(m_events, QStringList({u"Chat Window Opened"_s, u"Preferences Opened"_s,
                                            u"Chat Window Closed"_s}));

        // Showing the chat hides the preferences; no event for that.
        m_events.clear();
        QTest::mouseClick(buttons()->chatButton(), Qt::LeftButton);
        QVERIFY(chat->isVisible());
        QTRY_VERIFY(!preferences->isVisible());
        QTRY_COMPARE(chatShown.count(), 2);
        // The 100 ms wait lets a late event arrive, so the check proves hiding the preferences
        // tracked nothing.
        QTest::qWait(100);
        QCOMPARE(m_events, QStringList({u"Chat Window Opened"_s}));

        // The more button toggles; showing sends "Chat Window Closed" even when the chat was
        // already hidden.
        m_events.clear();
        // With the chat visible, the first click shows the preferences and hides the chat. The
        // second click hides the preferences with no event. The third shows them again and again
        // tracks "Chat Window Closed".
        QTest::mouseClick(buttons()->moreButton(), Qt::LeftButton);
        QTRY_VERIFY(!chat->isVisible());
        QTest::mouseClick(buttons()->moreButton(), Qt::LeftButton);
        QVERIFY(!preferences->isVisible());
        QTest::mouseClick(buttons()->moreButton(), Qt::LeftButton);
        QVERIFY(preferences->isVisible());
        // That makes three shows in total: one in the first section and two in this one.
        QTRY_COMPARE(preferencesShown.count(), 3);
        QTRY_COMPARE(m_events, QStringList({u"Preferences Opened"_s, u"Chat Window Closed"_s,
                                            u"Preferences Opened"_s, u"Chat Window Closed"_s}));
        QVERIFY(!chat->isVisible());
    }

    // The bar belongs to the owner that made it: another owner makes a bar of its own, whose
    // buttons toggle the windows of the managers it was given, and takes it along when it goes.
    void barBelongsToItsOwner() {
        AppServices& services = test::appServices();
        // The second manager is built from the same shared services, so its buttons drive the same
        // chat and preferences managers.
        auto owner = std::make_unique<BarWindowManager>(
            services.shortcutManager(), services.platform().windowHints(), services.chatWindowManager(),
            services.preferencesWindowManager(), services.notifications());
        // QPointer clears itself when the bar is destroyed, which lets the test check that
        // resetting the owner deleted this bar.
        const QPointer<BarView> ownBar = owner->barWindow();
        QVERIFY(ownBar);
        QVERIFY(ownBar != bar());
        QCOMPARE(owner->barWindow(), ownBar.data());
        ownBar->show();
        QVERIFY(QTest::qWaitForWindowExposed(ownBar));

        QWidget* preferences = services.preferencesWindowController().window();
        QVERIFY(preferences);
        // The click only has to flip visibility, so earlier tests may leave the preferences either
        // shown or hidden.
        const bool wasVisible = preferences->isVisible();
        QTest::mouseClick(ownBar->buttonsView()->moreButton(), Qt::LeftButton);
        QTRY_COMPARE(preferences->isVisible(), !wasVisible);

        // Destroying this owner deletes only its own bar; the shared bar from the service's
        // manager remains.
        owner.reset();
        QVERIFY(!ownBar);
        QVERIFY(bar());
    }
};

QTEST_MAIN(BarWindowTest)
#include "BarWindowTest.moc"
