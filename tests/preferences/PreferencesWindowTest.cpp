// The preferences window under a real X server: the toggle and where it places the window, the
// two screens and the slide between them, recorded, cleared and reset bindings as the main
// screen shows them, and signing out (tokens in the session keyring).
#include "WindowTestSupport.h"
#include "auth/AuthClient.h"
#include "auth/TokenStore.h"
#include "core/AnalyticsClient.h"
#include "core/AppNotifications.h"
#include "core/BuildConfig.h"
#include "preferences/PreferencesHomeView.h"
#include "preferences/PreferencesShortcutsView.h"
#include "preferences/PreferencesWindowController.h"
#include "preferences/PreferencesWindowManager.h"
#include "preferences/StartAtLogin.h"
#include "shortcuts/ShortcutManager.h"
#include "shortcuts/ShortcutPanel.h"
#include "shortcuts/ShortcutRecorder.h"
#include "shortcuts/ShortcutRegistry.h"
#include "support/KeyringQueueWait.h"
#include "support/TestServices.h"
#include "ui/IconButton.h"
#include "ui/RoundedButton.h"
#include "ui/Theme.h"
#include "ui/ToggleSwitch.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

using namespace wexo;
using namespace Qt::StringLiterals;
using wexo::test::waitForKeyringQueue;

// Reports every move of the widgets it watches.
class MoveRecorder : public QObject {
    Q_OBJECT
public:
    void watch(QWidget* widget) { widget->installEventFilter(this); }

signals:
    void moved();

protected:
    // Emits moved for Move events, then returns the base filter's result, which is false, so the
    // watched widget still handles its own move.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Move)
            emit moved();
        return QObject::eventFilter(watched, event);
    }
};

// Qt Test runs these private slots in the order they are declared. Each test starts from the
// window state the previous one left: the window first opened in firstToggleOpensAboveTheAnchor,
// the bindings edited in one test and reset in the next. Reordering the slots or running one alone
// changes what it sees.
class PreferencesWindowTest : public QObject {
    Q_OBJECT

private:
    // Null until the controller first creates the window; withoutAnAnchorNothingOpens depends on
    // exactly that.
    static PreferencesView* window() { return test::appServices().preferencesWindowController().window(); }

    // Returns the first RoundedButton anywhere under in whose text equals title exactly, or
    // nullptr when none matches. A renamed label therefore makes the caller's check fail rather
    // than find some other button.
    static RoundedButton* button(QWidget* in, const QString& title) {
        for (auto* candidate : in->findChildren<RoundedButton*>())
            if (candidate->text() == title)
                return candidate;
        return nullptr;
    }

    // Builds one "title=description" string per panel in the home view's panel order, such as
    // "Area=⇧⌘A", so a single comparison checks both the labels and their order.
    static QStringList panelTexts() {
        QStringList texts;
        for (const ShortcutPanel* panel : window()->homeView()->panels())
            texts.append(panel->title() + u'=' + panel->shortcutDescription());
        return texts;
    }

    // Takes the first argument of each recorded tracked emission, which is the event name.
    static QStringList eventNames(const QSignalSpy& spy) {
        QStringList names;
        for (const QList<QVariant>& call : spy)
            names.append(call.at(0).toString());
        return names;
    }

    // Clicks through the slide and waits for it to end.
    static void switchWith(QAbstractButton* control, PreferencesScreen expected) {
        // The screen value changes on the click itself, before the animation has run; only after
        // that check is the slide waited out.
        QTest::mouseClick(control, Qt::LeftButton);
        QCOMPARE(window()->screen(), expected);
        QTRY_VERIFY(!window()->isSliding());
    }

    // The anchor stands in for the bar: 400 × 38, 20 points in from the bottom right.
    std::unique_ptr<QWidget> m_anchor;
    // Watches the shortcuts view once the window exists, so slide tests can sample both views'
    // positions on each step.
    MoveRecorder m_moves;
    // Holds every tracked analytics event and every preferencesWindowDidShow notification in
    // arrival order; init empties it before each test.
    QStringList m_order;

private slots:
    void initTestCase() {
        // Creates the shared services before the fonts, appearance and anchor are set up.
        test::appServices();
        Theme::registerFonts();
        test::applyDarkAppearance();
        m_anchor = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
        m_anchor->setGeometry(1500, 1022, 400, 38);
        m_anchor->show();
        // The anchor must be shown before any toggle asks the provider for it.
        QVERIFY(QTest::qWaitForWindowExposed(m_anchor.get()));
        // Both connections append to the same list, so one comparison checks the relative order of
        // the analytics event and the show notification.
        connect(&AnalyticsClient::shared(), &AnalyticsClient::tracked, this,
                [this](const QString& event) { m_order.append(event); });
        connect(&AppNotifications::shared(), &AppNotifications::preferencesWindowDidShow, this,
                [this] { m_order.append(u"preferencesWindowDidShow"_s); });
    }

    void init() { m_order.clear(); }

    // Worked values. Above the bar: x = 1900−280 = 1620 lines up the right edges, and y =
    // 1022−40−446 = 536. With the bar at the top, 10−40−446 is negative, so the frame is held at y
    // 0. With the bar at the left, 200−280 = −80 is held at x 0, while y = 600−40−446 = 114 as
    // usual.
    void frameStaysReachable_data() {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("above the bar") << QRect(1500, 1022, 400, 38) << QRect(1620, 536, 280, 446);
        QTest::newRow("bar at the top") << QRect(1500, 10, 400, 38) << QRect(1620, 0, 280, 446);
        QTest::newRow("bar at the left") << QRect(-200, 600, 400, 38) << QRect(0, 114, 280, 446);
    }

    void frameStaysReachable() {
        QFETCH(QRect, anchor);
        QFETCH(QRect, expected);
        // frameFor is static and takes only the anchor and screen rectangles, so placement is
        // checked here without any window.
        QCOMPARE(PreferencesWindowController::frameFor(anchor, QRect(0, 0, 1920, 1080)), expected);
    }

    void withoutAnAnchorNothingOpens() {
        // Neither this toggle nor the one after the null provider is set may create a window or
        // send an event.
        test::appServices().preferencesWindowManager().togglePreferencesWindow();
        test::appServices().preferencesWindowManager().setAnchorProvider([] { return nullptr; });
        test::appServices().preferencesWindowManager().togglePreferencesWindow();
        // Gives queued signals time to arrive, so an empty m_order means nothing was sent, not
        // merely that nothing has arrived yet.
        QTest::qWait(100);
        QVERIFY(!window());
        QVERIFY(m_order.isEmpty());
    }

    void firstToggleOpensAboveTheAnchor() {
        // This provider stays in place for every later test.
        test::appServices().preferencesWindowManager().setAnchorProvider([this] { return m_anchor.get(); });
        test::appServices().preferencesWindowManager().togglePreferencesWindow();
        QVERIFY(window());
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QVERIFY(window()->isWindow());
        // Right edges aligned, bottom edge 40 points above the anchor's top.
        QCOMPARE(window()->frameGeometry(), QRect(1900 - 280, 1022 - 40 - 446, 280, 446));
        QCOMPARE(window()->screen(), PreferencesScreen::Main);
        // The analytics event must arrive before the show notification.
        QTRY_COMPARE(m_order, QStringList({u"Preferences Opened"_s, u"preferencesWindowDidShow"_s}));
        // The shortcuts screen moves second in each step of a slide.
        m_moves.watch(window()->shortcutsView());
        // Under the EWMH convention, _NET_WM_DESKTOP set to 0xFFFFFFFF puts the window on every
        // desktop.
        QCOMPARE(test::cardinalProperty(window(), "_NET_WM_DESKTOP"), std::optional<quint32>(0xFFFFFFFF));
    }

    void mainScreenShowsTheBindingsAndVersion() {
        QCOMPARE(panelTexts(), QStringList({u"Area=⇧⌘A"_s, u"Screen=⇧⌘S"_s, u"Show / hide chat=⌥⌘C"_s,
                                            u"Show / hide app=⌥⌘H"_s}));
        // Everything fits: nothing is squeezed below the size it asks for.
        QCOMPARE_LE(window()->homeView()->sizeHint().height(), window()->height());
        // The label is looked up by its object name, and its text must read "Version <version>
        // (<build number>)" using BuildConfig's values.
        const auto* version = window()->findChild<QLabel*>(u"version"_s);
        QVERIFY(version);
        QCOMPARE(version->text(),
                 u"Version "_s + BuildConfig::version() + u" ("_s + BuildConfig::buildNumber() + u')');
        for (const QString& title : {u"Logout"_s, u"Preferences"_s, u"Quit"_s})
            QVERIFY2(button(window()->homeView(), title) && button(window()->homeView(), title)->isVisible(),
                     qPrintable(title));
    }

    void startAtLoginSwitchWritesAndRemovesTheEntry() {
        StartAtLogin& startAtLogin = test::appServices().startAtLogin();
        // The entry lives under XDG_CONFIG_HOME as the test environment sets it, which is where
        // the desktop looks for autostart entries.
        const QString entry = qEnvironmentVariable("XDG_CONFIG_HOME") + u"/autostart/wexo.desktop"_s;
        QCOMPARE(startAtLogin.entryPath(), entry);
        ToggleSwitch* toggle = window()->homeView()->startAtLoginSwitch();
        QVERIFY(toggle && toggle->isVisible());
        QVERIFY(!toggle->isChecked());
        // A row under the shortcut panels, lined up with them.
        const ShortcutPanel* lastPanel = window()->homeView()->panels().last();
        QCOMPARE_GT(toggle->mapTo(window(), QPoint()).y(), lastPanel->mapTo(window(), QPoint()).y());
        // The switch's right edge sits 12 points inside the last panel's right edge.
        QCOMPARE(toggle->mapTo(window(), QPoint(toggle->width(), 0)).x(),
                 lastPanel->mapTo(window(), QPoint(lastPanel->width(), 0)).x() - 12);

        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(toggle->isChecked());
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // The surrounding newlines make each check match a whole line, not part of another key's
        // line.
        QVERIFY(text.contains(u"\nX-GNOME-Autostart-enabled=true\n"_s));
        QVERIFY(text.contains(u"\nExec="_s + QCoreApplication::applicationFilePath() + u'\n'));
        QVERIFY(test::saveScreenshot(window(), u"preferences-start-at-login"_s));

        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!toggle->isChecked());
        QVERIFY(!QFile::exists(entry));
        // The user's choice holds at the next sign-in; a change from elsewhere shows at once.
        startAtLogin.signedIn();
        QVERIFY(!toggle->isChecked());
        startAtLogin.setEnabled(true);
        QVERIFY(toggle->isChecked());
        startAtLogin.signedOut();
        QVERIFY(!toggle->isChecked());
    }

    void secondToggleHidesThirdShowsWhereLeft() {
        // Drag the window by an empty part of its background, left of the panels.
        const QPoint grip(10, 200);
        // The grip point must land on the home view's own background rather than a child control,
        // or the press would go to that control instead of starting a drag.
        QCOMPARE(window()->childAt(grip), window()->homeView());
        const QPoint start = window()->pos();
        QTest::mousePress(window(), Qt::LeftButton, {}, grip);
        QTest::mouseMove(window(), grip + QPoint(-120, -60));
        QTest::mouseRelease(window(), Qt::LeftButton, {}, grip + QPoint(-120, -60));
        QTRY_COMPARE(window()->pos(), start + QPoint(-120, -60));
        const QPoint moved = window()->pos();

        // Hiding sends neither the analytics event nor the show notification, as the empty m_order
        // after the wait shows.
        test::appServices().preferencesWindowManager().togglePreferencesWindow();
        QVERIFY(!window()->isVisible());
        QTest::qWait(100);
        QVERIFY(m_order.isEmpty());

        test::appServices().preferencesWindowManager().togglePreferencesWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        // Reopening keeps the dragged position instead of placing the frame above the anchor
        // again.
        QCOMPARE(window()->pos(), moved);
        QTRY_COMPARE(m_order, QStringList({u"Preferences Opened"_s, u"preferencesWindowDidShow"_s}));
    }

    void closeButtonOnlyHides() {
        // Its shadow darkens the panel just outside the disc, all round.
        const QImage picture = window()->grab().toImage();
        const QRect disc = window()->closeButton()->geometry();
        const auto lightness = [&](QPoint at) { return QColor(picture.pixel(at)).lightness(); };
        // Reference lightness of the plain panel, taken 20 points left of and 1 above the disc's
        // top-left corner.
        const int panel = lightness(disc.topLeft() + QPoint(-20, -1));
        // The four points lie one pixel outside the disc, at the middle of its top, bottom, left
        // and right edges; each must be darker than the reference.
        for (const QPoint outside :
             {QPoint(disc.center().x(), disc.top() - 1), QPoint(disc.center().x(), disc.bottom() + 1),
              QPoint(disc.left() - 1, disc.center().y()), QPoint(disc.right() + 1, disc.center().y())})
            QCOMPARE_LT(lightness(outside), panel);

        // The close button acts like a hiding toggle: no event is sent, and the next toggle shows
        // the same window again.
        QTest::mouseClick(window()->closeButton(), Qt::LeftButton);
        QVERIFY(!window()->isVisible());
        QTest::qWait(100);
        QVERIFY(m_order.isEmpty());
        test::appServices().preferencesWindowManager().togglePreferencesWindow();
        QVERIFY(window()->isVisible());
    }

    void screensSlideAndTheLastOneIsKept() {
        QVERIFY(test::saveScreenshot(window(), u"preferences-main"_s));
        QTest::mouseClick(button(window()->homeView(), u"Preferences"_s), Qt::LeftButton);
        QCOMPARE(window()->screen(), PreferencesScreen::Shortcuts);
        QVERIFY(window()->isSliding());
        // The main screen leaves to the trailing side while the shortcuts screen comes in from
        // the leading side, both at the same pace.
        QList<QPair<int, int>> steps;
        // On every move of the shortcuts view, records the x of both views. The connection is
        // removed after the slide so that later moves no longer write into this local list.
        const auto record = connect(&m_moves, &MoveRecorder::moved, this, [&steps] {
            steps.append({window()->homeView()->x(), window()->shortcutsView()->x()});
        });
        QTRY_VERIFY(!window()->isSliding());
        disconnect(record);
        // More than two samples show the views moved in steps rather than jumping straight to the
        // end.
        QVERIFY(steps.size() > 2);
        for (qsizetype i = 1; i < steps.size(); ++i) {
            QCOMPARE_GE(steps[i].first, steps[i - 1].first);
            // The views stay exactly 280 apart at every step, which is the window's width, so
            // there is never a gap or overlap between them. The final step puts home at 280 and
            // shortcuts at 0.
            QCOMPARE(steps[i].first - steps[i].second, 280);
        }
        QCOMPARE(steps.last(), qMakePair(280, 0));
        QCOMPARE(window()->shortcutsView()->pos(), QPoint(0, 0));
        QVERIFY(window()->shortcutsView()->isVisible());
        // Once the slide ends, only the incoming screen stays visible.
        QVERIFY(!window()->homeView()->isVisible());
        QVERIFY(test::saveScreenshot(window(), u"preferences-shortcuts"_s));

        // Hiding keeps the screen.
        test::appServices().preferencesWindowManager().togglePreferencesWindow();
        // A hide followed by a show.
        test::appServices().preferencesWindowManager().togglePreferencesWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QCOMPARE(window()->screen(), PreferencesScreen::Shortcuts);
        QVERIFY(window()->shortcutsView()->isVisible());

        auto* back = window()->shortcutsView()->findChild<IconButton*>(u"back"_s);
        QVERIFY(back);
        steps.clear();
        const auto recordBack = connect(&m_moves, &MoveRecorder::moved, this, [&steps] {
            steps.append({window()->homeView()->x(), window()->shortcutsView()->x()});
        });
        QTest::mouseClick(back, Qt::LeftButton);
        QCOMPARE(window()->screen(), PreferencesScreen::Main);
        QTRY_VERIFY(!window()->isSliding());
        disconnect(recordBack);
        QVERIFY(steps.size() > 2);
        for (qsizetype i = 1; i < steps.size(); ++i) {
            QCOMPARE_LE(steps[i].first, steps[i - 1].first);
            QCOMPARE(steps[i].first - steps[i].second, 280);
        }
        // The back slide mirrors the forward one. Home's x falls to 0 while shortcuts ends at
        // −280, still 280 apart.
        QCOMPARE(steps.last(), qMakePair(0, -280));
        QCOMPARE(window()->homeView()->pos(), QPoint(0, 0));
        QVERIFY(!window()->shortcutsView()->isVisible());
    }

    void recordedAndClearedBindingsReachTheMainScreen() {
        QSignalSpy tracked(&AnalyticsClient::shared(), &AnalyticsClient::tracked);
        switchWith(button(window()->homeView(), u"Preferences"_s), PreferencesScreen::Shortcuts);
        const QList<ShortcutRecorder*>& recorders = window()->shortcutsView()->recorders();
        QCOMPARE(recorders.size(), 4);

        // Ctrl+Alt+Q typed into the first recorder (area) must show as ⌃⌥Q on the main screen.
        QTest::mouseClick(recorders[0]->findChild<QPushButton*>(u"field"_s), Qt::LeftButton);
        QVERIFY(recorders[0]->isRecording());
        QTest::keyClick(recorders[0], Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier);
        QTest::mouseClick(recorders[1]->findChild<QPushButton*>(u"field"_s), Qt::LeftButton);
        QVERIFY(recorders[1]->isRecording());
        // Backspace while recording clears the second recorder (screen). The registry then holds
        // no shortcut for it, and the main screen shows a dash.
        QTest::keyClick(recorders[1], Qt::Key_Backspace);

        QCOMPARE(test::appServices().shortcutManager().registry().shortcut(ShortcutName::screenShortcut()),
                 std::nullopt);
        // Each change sends one "Keyboard Shortcut Changed" event whose second argument maps
        // "shortcut" to the changed shortcut's key.
        QTRY_COMPARE(tracked.count(), 2);
        QCOMPARE(eventNames(tracked), QStringList(2, u"Keyboard Shortcut Changed"_s));
        QCOMPARE(tracked.at(0).at(1).toMap().value(u"shortcut"_s), u"areaShortcut"_s);
        QCOMPARE(tracked.at(1).at(1).toMap().value(u"shortcut"_s), u"screenShortcut"_s);

        switchWith(window()->shortcutsView()->findChild<IconButton*>(u"back"_s), PreferencesScreen::Main);
        QCOMPARE(panelTexts(), QStringList({u"Area=⌃⌥Q"_s, u"Screen=—"_s, u"Show / hide chat=⌥⌘C"_s,
                                            u"Show / hide app=⌥⌘H"_s}));
        QVERIFY(test::saveScreenshot(window(), u"preferences-main-edited"_s));
    }

    void resetRestoresTheDefaults() {
        ShortcutManager& manager = test::appServices().shortcutManager();
        ShortcutRegistry& registry = manager.registry();
        // Relies on the previous test's edits: area differs from its default and screen is
        // cleared.
        QCOMPARE_NE(registry.shortcut(ShortcutName::areaShortcut()),
                    ShortcutManager::defaultShortcut(ShortcutName::areaShortcut()));
        QCOMPARE(registry.shortcut(ShortcutName::screenShortcut()), std::nullopt);

        switchWith(button(window()->homeView(), u"Preferences"_s), PreferencesScreen::Shortcuts);
        QSignalSpy tracked(&AnalyticsClient::shared(), &AnalyticsClient::tracked);
        RoundedButton* reset = button(window()->shortcutsView(), u"Reset to default"_s);
        QVERIFY(reset);
        // The scrolled content ends with the button; the free space is the panel's.
        const QWidget* content = window()->shortcutsView()->findChild<QScrollArea*>()->widget();
        // The button's bottom edge equals the content's size hint height, which makes it the last
        // thing in the scrolled content.
        QCOMPARE(reset->mapTo(content, QPoint(0, reset->height())).y(), content->sizeHint().height());
        QTest::mouseClick(reset, Qt::LeftButton);

        // Reset must restore the defaults in both the registry and the manager's shortcut map.
        for (const ShortcutName& name : ShortcutName::all()) {
            QCOMPARE(registry.shortcut(name), ShortcutManager::defaultShortcut(name));
            QCOMPARE(manager.shortcuts().value(name), ShortcutManager::defaultShortcut(name));
        }
        // Only the two shortcuts that had changed produce events; the two already at their
        // defaults send none.
        QTRY_COMPARE(tracked.count(), 2);
        QCOMPARE(tracked.at(0).at(1).toMap().value(u"shortcut"_s), u"areaShortcut"_s);
        QCOMPARE(tracked.at(1).at(1).toMap().value(u"shortcut"_s), u"screenShortcut"_s);
        QStringList fields;
        for (const ShortcutRecorder* recorder : window()->shortcutsView()->recorders())
            fields.append(recorder->findChild<QPushButton*>(u"field"_s)->text());
        // The recorder fields list show/hide app before show/hide chat, while the home panels list
        // chat first.
        QCOMPARE(fields, QStringList({u"⇧⌘A"_s, u"⇧⌘S"_s, u"⌥⌘H"_s, u"⌥⌘C"_s}));
        QCOMPARE(panelTexts(), QStringList({u"Area=⇧⌘A"_s, u"Screen=⇧⌘S"_s, u"Show / hide chat=⌥⌘C"_s,
                                            u"Show / hide app=⌥⌘H"_s}));

        // Nothing left to restore: no event.
        QTest::mouseClick(reset, Qt::LeftButton);
        // The wait lets any queued event arrive before the count is checked to be still 2.
        QTest::qWait(100);
        QCOMPARE(tracked.count(), 2);
        switchWith(window()->shortcutsView()->findChild<IconButton*>(u"back"_s), PreferencesScreen::Main);
    }

    void logoutSignsOutAndHides() {
        // Stores tokens and a user id so that logout has something to remove.
        saveKeychainValue(u"test-access"_s, AuthClient::accessTokenKey);
        saveKeychainValue(u"test-refresh"_s, AuthClient::refreshTokenKey);
        AuthClient().setUserId(u"user-1"_s);
        QVERIFY(window()->isVisible());
        QSignalSpy authChanged(&AppNotifications::shared(), &AppNotifications::authStatusChanged);

        QTest::mouseClick(button(window()->homeView(), u"Logout"_s), Qt::LeftButton);
        QVERIFY(!window()->isVisible());
        // The keyring deletions are read back only after the keyring queue has drained.
        QVERIFY(waitForKeyringQueue());
        QCOMPARE(readKeychainValue(AuthClient::accessTokenKey), std::nullopt);
        QCOMPARE(readKeychainValue(AuthClient::refreshTokenKey), std::nullopt);
        QCOMPARE(AuthClient::userId(), std::nullopt);
        QTRY_COMPARE(authChanged.count(), 1);
    }
};

QTEST_MAIN(PreferencesWindowTest)
#include "PreferencesWindowTest.moc"
