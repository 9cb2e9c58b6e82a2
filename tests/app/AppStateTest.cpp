/*
 * Drives AppState against real AppServices on an X11 session: sign-in and sign-out through the
 * stored access token, the onboarding screens, the bar and chat windows, global shortcuts pressed
 * with xdotool, and analytics events caught from AnalyticsClient. The slots share one AppState and
 * run in declaration order, and each starts from the sign-in and window state the previous one
 * left: signed out first, then signed in without permission, then permitted, then signed out
 * again. Start-up and keyring cases need a fresh process, so main reruns this binary with a flag,
 * and the child reports one line on standard output for the parent to compare. init clears the
 * recorded events, so each test counts only its own.
 */
#include "AppTestSupport.h"

#include "app/AppServices.h"
#include "app/AppState.h"
#include "app/OnboardingView.h"
#include "app/OnboardingWindowController.h"
#include "app/SingleInstance.h"
#include "area_selection/ScreenSelectionManager.h"
#include "auth/AuthClient.h"
#include "auth/TokenStore.h"
#include "bar/BarWindowManager.h"
#include "capture/PortalScreenCapturePermission.h"
#include "capture/ScreenshotStore.h"
#include "chat_window/ChatWindowController.h"
#include "chat_window/ChatWindowManager.h"
#include "chat_window/KeyableWindow.h"
#include "core/AnalyticsClient.h"
#include "core/AnalyticsManager.h"
#include "core/AppNotifications.h"
#include "preferences/StartAtLogin.h"
#include "support/ScriptedHttpServer.h"
#include "ui/RoundedButton.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace wexo;
using namespace wexo::test;

namespace {

// Key under which the access token is saved and deleted; saving it signs in and deleting it signs
// out once the status change is posted.
const QString kAccessToken = AuthClient::accessTokenKey;

// Null until the controller has built its window. After that the same window is returned each
// time.
QWidget* onboardingWindow(AppServices& services) {
    return services.onboardingWindowController().window();
}

// The onboarding screen shown now: "signInScreen" or "permissionScreen".
QString onboardingScreen(AppServices& services) {
    // Gives "none" when the window is missing or hidden, or when neither named screen inside it is
    // visible.
    QWidget* window = onboardingWindow(services);
    if (!window || !window->isVisible())
        return QStringLiteral("none");
    // The two screens are looked up by object name, and the first visible one is reported.
    for (const char* name : {"signInScreen", "permissionScreen"})
        if (QWidget* screen = window->findChild<QWidget*>(QLatin1String(name)); screen && screen->isVisible())
            return QLatin1String(name);
    return QStringLiteral("none");
}

bool barVisible(AppServices& services) {
    QWidget* bar = services.barWindowManager().window();
    return bar && bar->isVisible();
}

bool chatVisible(AppServices& services) {
    QWidget* chat = services.chatWindowController().window();
    return chat && chat->isVisible();
}

// Start-up in a process of its own: prints the window shown for the stored token and permission.
int startChild(bool permitted) {
    // Runs with whatever token the parent saved before starting it; permitted comes from the
    // "--start-child" argument.
    TestPermission permission;
    permission.granted = permitted;
    AppServices services(SessionKind::X11);
    Theme::registerFonts();
    AppState state(services, permission);
    state.showInitialWindow();
    // Half a second lets windows that appear in a later event-loop job show up. The printed line
    // is then, for example, "no bar signInScreen".
    QTest::qWait(500);
    QTextStream(stdout) << (barVisible(services) ? QStringLiteral("bar") : QStringLiteral("no bar")) << ' '
                        << onboardingScreen(services) << Qt::endl;
    // Returns 0 whatever it found; the parent judges only the printed line.
    return 0;
}

// Without any Secret Service the sign-in screen explains what is missing and opens no page.
int noKeyringChild() {
    Theme::registerFonts();
    // Collects URLs opened with the portal's scheme; its count is the "opened" figure printed
    // below.
    UrlCatcher browser(BuildConfig::portalUrl().scheme());
    TestPermission permission;
    AppServices services(SessionKind::X11);
    AppState state(services, permission);
    QWidget* window = services.onboardingWindowController().onboardingWindow(state);
    window->show();
    auto* notice = window->findChild<QWidget*>(QStringLiteral("keyringNotice"));
    auto* signIn = window->findChild<RoundedButton*>(QStringLiteral("signInButton"));
    // Exit code 3 tells the parent the window lacked the notice or the button, which 0 could not
    // distinguish.
    if (!notice || !signIn)
        return 3;
    // The keyring is probed without blocking: its answer arrives from the event loop.
    const bool noticeShown = QTest::qWaitFor([notice] { return notice->isVisible(); }, 10000);
    // The click happens even if the wait timed out, so the output reports both facts. A correct
    // run prints "notice 1 opened 0".
    signIn->click();
    QTest::qWait(500);
    QTextStream(stdout) << "notice " << noticeShown << " opened " << browser.urls.size() << Qt::endl;
    return 0;
}

} // namespace

class AppStateTest : public QObject {
    Q_OBJECT

    TestPermission m_permission;
    // Built once in initTestCase and shared by every test, so windows made in one test are seen by
    // the next.
    std::unique_ptr<AppServices> m_services;
    // Events delivered through AnalyticsClient::tracked since the last init, in the order they
    // arrived.
    QList<TrackedEvent> m_events;
    // Parented to the test object when it is created, so Qt deletes it with the test.
    AppState* m_state = nullptr;

    // Properties of every recorded event with this name, in arrival order; an empty list if there
    // were none.
    QList<QVariantMap> events(const QString& name) const {
        QList<QVariantMap> found;
        for (const TrackedEvent& event : m_events)
            if (event.name == name)
                found.append(event.properties);
        return found;
    }

    // Saves a token carrying the payload and posts the status change, as a finished sign-in would.
    // It waits until AppState reports signed in, then 100 ms more for the windows.
    void signIn(const QByteArray& payload) {
        saveKeychainValue(tokenWithPayload(payload), kAccessToken);
        AppNotifications::shared().postAuthStatusChanged();
        QTRY_VERIFY(m_state->isLoggedIn());
        QTest::qWait(100); // the windows follow in a later job
    }

    // Returns only once the sign-in screen is showing, so the next check sees the signed-out
    // windows.
    void signOut() {
        deleteKeychainValue(kAccessToken);
        AppNotifications::shared().postAuthStatusChanged();
        QTRY_VERIFY(!m_state->isLoggedIn());
        QTRY_COMPARE(onboardingScreen(*m_services), QStringLiteral("signInScreen"));
    }

    // Presses a key combination on the X server; returns what the press wrote to standard output.
    QString press(const QString& keys) {
        return standardOutputOf([&] {
            // The shortcut event is the sign that the press was handled; waiting for it keeps the
            // captured output from ending before the line is written.
            const qsizetype before = events(QStringLiteral("Keyboard Shortcut Used")).size();
            QVERIFY(xdotool({QStringLiteral("key"), keys}));
            QTRY_COMPARE(events(QStringLiteral("Keyboard Shortcut Used")).size(), before + 1);
        });
    }

private slots:
    void initTestCase() {
        Theme::registerFonts();
        m_services = std::make_unique<AppServices>(SessionKind::X11);
        deleteKeychainValue(kAccessToken);
        // The connection must exist before AppState is built, or the launch event checked just
        // below would be missed.
        connect(&AnalyticsClient::shared(), &AnalyticsClient::tracked, this,
                [this](const QString& name, const QVariantMap& properties) {
                    m_events.append({name, properties});
                });
        m_state = new AppState(*m_services, m_permission, BuildConfig::portalUrl(), this);
        // Exactly one launch event; a second AppState would send another.
        QTRY_COMPARE(events(QStringLiteral("App Launched")).size(), 1);
        QVERIFY(!m_state->isLoggedIn());
        QVERIFY(!m_state->hasScreenCapturePermission());
        m_state->showInitialWindow();
        QTRY_VERIFY(onboardingWindow(*m_services)); // once the sign-in state has been read
    }

    void init() { m_events.clear(); }

    void startShowsTheWindowForTheState_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("permitted");
        QTest::addColumn<QString>("shown");
        QTest::newRow("signed in, permitted") << true << true << QStringLiteral("bar none");
        QTest::newRow("signed out") << false << true << QStringLiteral("no bar signInScreen");
        QTest::newRow("signed out, not permitted") << false << false << QStringLiteral("no bar signInScreen");
        QTest::newRow("signed in, not permitted")
            << true << false << QStringLiteral("no bar permissionScreen");
    }

    // Each row starts a fresh child with the token saved or not. The child prints which window it
    // showed, for example "no bar permissionScreen" when signed in without permission.
    void startShowsTheWindowForTheState() {
        QFETCH(bool, signedIn);
        QFETCH(bool, permitted);
        QFETCH(QString, shown);
        if (signedIn)
            saveKeychainValue(tokenWithPayload(R"({"sub":"user-1"})"), kAccessToken);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // QString::number turns permitted into "1" or "0", which main compares with "1".
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--start-child"), QString::number(permitted)});
        const bool finished = child.waitForFinished(20000);
        // The token is removed as soon as the child ends and before any check, so a failing check
        // cannot leave the next test signed in.
        deleteKeychainValue(kAccessToken);
        QVERIFY(finished);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), shown);
    }

    // A fixed-size window centred on its screen's available area to within one pixel in each
    // direction. No bar exists while signed out.
    void signedOutShowsTheSignInScreen() {
        QWidget* window = onboardingWindow(*m_services);
        QVERIFY(window);
        QCOMPARE(onboardingScreen(*m_services), QStringLiteral("signInScreen"));
        QCOMPARE(window->size(), OnboardingWindowController::windowSize);
        QCOMPARE(window->minimumSize(), window->maximumSize());
        const QRect area = window->screen()->availableGeometry();
        QVERIFY(qAbs(window->frameGeometry().center().x() - area.center().x()) <= 1);
        QVERIFY(qAbs(window->frameGeometry().center().y() - area.center().y()) <= 1);
        QVERIFY(!m_services->barWindowManager().window());

        // Each appearance of the sign-in screen counts; the window is made once.
        window->close();
        m_state->showInitialWindow();
        QCOMPARE(onboardingWindow(*m_services), window);
        QCOMPARE(m_services->onboardingWindowController().onboardingWindow(*m_state), window);
        // init cleared the event from initTestCase, so this one counts only the reappearance after
        // the close.
        QCOMPARE(events(QStringLiteral("Onboarding Started")).size(), 1);
    }

    void theSignInButtonOpensThePortal() {
        UrlCatcher browser(BuildConfig::portalUrl().scheme());
        auto* button =
            onboardingWindow(*m_services)->findChild<RoundedButton*>(QStringLiteral("signInButton"));
        QVERIFY(button);
        // What a screen reader announces.
        QCOMPARE(QAccessible::queryAccessibleInterface(button)->role(), QAccessible::Button);
        QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name),
                 QStringLiteral("Sign in"));
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(browser.urls.size(), 1); // once the keyring has answered
        QUrl expected = BuildConfig::portalUrl();
        expected.setPath(QStringLiteral("/login"));
        QCOMPARE(browser.urls.first().adjusted(QUrl::RemoveQuery), expected.adjusted(QUrl::RemoveQuery));
        QCOMPARE(browser.urls.first().query(QUrl::FullyDecoded), QStringLiteral("callbackUrl=wexo://auth"));
    }

    void captureShortcutsWorkWhileSignedOutAndTogglesDoNothing_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("captures");
        QTest::newRow("screen") << QStringLiteral("super+shift+s")
                                << QStringLiteral("🎯 Screenshot shortcut triggered")
                                << QStringLiteral("screenShortcut") << true;
        QTest::newRow("bar") << QStringLiteral("super+alt+h")
                             << QStringLiteral("🎯 Toggle bar shortcut triggered")
                             << QStringLiteral("showHideAppShortcut") << false;
        QTest::newRow("chat") << QStringLiteral("super+alt+c")
                              << QStringLiteral("🎯 Toggle chat window shortcut triggered")
                              << QStringLiteral("showHideChatShortcut") << false;
    }

    // While signed out, each shortcut still prints its line and sends one event with its name,
    // platform and version. Only the screen shortcut stores a screenshot, and the onboarding stays
    // on the sign-in screen.
    void captureShortcutsWorkWhileSignedOutAndTogglesDoNothing() {
        QFETCH(QString, keys);
        QFETCH(QString, line);
        QFETCH(QString, name);
        QFETCH(bool, captures);
        QSignalSpy stored(&ScreenshotStore::shared(), &ScreenshotStore::newScreenshotChanged);
        const QString output = press(keys);
        QCOMPARE(output, line + u'\n');
        QCOMPARE(events(QStringLiteral("Keyboard Shortcut Used")),
                 QList<QVariantMap>({{{QStringLiteral("shortcut"), name},
                                      {QStringLiteral("platform"), AnalyticsManager::platform},
                                      {QStringLiteral("app_version"), BuildConfig::version()}}}));
        if (captures)
            QTRY_COMPARE_WITH_TIMEOUT(stored.size(), 1, 5000);
        // 300 ms for a bar or chat window that a toggle might show late.
        QTest::qWait(300);
        QVERIFY(!barVisible(*m_services));
        QVERIFY(!chatVisible(*m_services)); // no bar, so no chat window either
        QCOMPARE(onboardingScreen(*m_services), QStringLiteral("signInScreen"));
    }

    // The payload's sub "user-7" becomes the analytics identity. The same onboarding window
    // switches to its permission screen, and onboarding is not completed without permission.
    void signInWithoutPermissionSwitchesToThePermissionScreen() {
        QWidget* window = onboardingWindow(*m_services);
        signIn(R"({"sub":"user-7","userId":"user-7"})");
        QCOMPARE(events(QStringLiteral("User Logged In")).size(), 1);
        QCOMPARE(events(QStringLiteral("User Logged In")).first().value(QStringLiteral("method")),
                 QStringLiteral("oauth"));
        QCOMPARE(AnalyticsClient::shared().distinctId(), QStringLiteral("user-7"));
        QCOMPARE(onboardingWindow(*m_services), window);
        QCOMPARE(onboardingScreen(*m_services), QStringLiteral("permissionScreen"));
        QVERIFY(!m_services->barWindowManager().window());
        QCOMPARE(events(QStringLiteral("Onboarding Completed")).size(), 0);
        auto* button = window->findChild<RoundedButton*>(QStringLiteral("permissionButton"));
        QCOMPARE(button->text(), QStringLiteral("Grant access"));
        QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name),
                 QStringLiteral("Grant access"));
        QVERIFY(button->isEnabled());
    }

    void grantAccessAsksAndSendsToTheSettingsWhenRefused() {
        UrlCatcher settings(QStringLiteral("x-apple.systempreferences"));
        auto* button =
            onboardingWindow(*m_services)->findChild<RoundedButton*>(QStringLiteral("permissionButton"));
        // The event is recorded by the click itself, since it is checked without waiting; the
        // refusal that follows opens the settings link.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(events(QStringLiteral("Permission Granted")).size(), 1);
        QCOMPARE(events(QStringLiteral("Permission Granted")).first().value(QStringLiteral("permission")),
                 QStringLiteral("screen_capture"));
        QCOMPARE(m_permission.requests, 1);
        QTRY_COMPARE(settings.urls, QList<QUrl>{QUrl(OnboardingView::settingsLink)});
        QCOMPARE(onboardingScreen(*m_services), QStringLiteral("permissionScreen"));
    }

    // Where the desktop asks itself (its portal), the permission screen says how to allow it there,
    // and a refusal opens no settings page.
    void whereTheDesktopAsksThePermissionScreenSaysHowToAllowIt() {
        // A separate AppState with its own permission, so the shared state and m_permission stay
        // untouched.
        TestPermission permission;
        permission.howToAllowText = QStringLiteral("Allow screenshots in your desktop's own dialog.");
        AppState state(*m_services, permission);
        OnboardingView view(state);
        const QList<QLabel*> labels = view.findChildren<QLabel*>();
        const auto says = [&labels](const QString& text) {
            return std::any_of(labels.begin(), labels.end(),
                               [&text](QLabel* label) { return label->text() == text; });
        };
        QVERIFY(says(permission.howToAllowText));
        QVERIFY(!says(QStringLiteral("Allow Wexo to view your screen")));

        UrlCatcher settings(QStringLiteral("x-apple.systempreferences"));
        view.findChild<RoundedButton*>(QStringLiteral("permissionButton"))->click();
        QTRY_COMPARE(permission.requests, 1);
        // 200 ms in which a settings link, if one were opened, would arrive.
        QTest::qWait(200);
        QVERIFY(settings.urls.isEmpty());
    }

    // The permission screen in its fixed window, with the short wording and with the desktop
    // portal's longer one: every part is inside the window, no two overlap, no text is cut.
    void thePermissionScreenFitsItsWindow_data() {
        QTest::addColumn<QString>("howToAllow");
        // An empty text gives the default wording.
        QTest::newRow("granted by the system") << QString();
        // The wording the desktop portal class gives, built on the session bus.
        QTest::newRow("asked by the desktop portal")
            << PortalScreenCapturePermission(QDBusConnection::sessionBus()).howToAllow();
    }

    // Each row lays the permission screen out at the onboarding window's size. Every visible leaf
    // widget must lie inside the view, no two may intersect, and each label must be at least as
    // tall as its text needs at its width.
    void thePermissionScreenFitsItsWindow() {
        QFETCH(QString, howToAllow);
        TestPermission permission;
        permission.howToAllowText = howToAllow;
        AppState state(*m_services, permission);
        OnboardingView view(state);
        view.setFixedSize(onboardingWindow(*m_services)->size());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* screen = view.findChild<QWidget*>(QStringLiteral("permissionScreen"));
        QVERIFY(screen->isVisible());

        // Only visible widgets without children count, so a container is never reported as
        // overlapping its own contents.
        QList<QWidget*> parts;
        for (QWidget* part : screen->findChildren<QWidget*>())
            if (part->isVisible() && part->findChildren<QWidget*>().isEmpty())
                parts.append(part);
        QCOMPARE(parts.size(), 7); // logo, title, body, illustration, caption, detail, button
        const auto area = [&view](QWidget* part) {
            return QRect(part->mapTo(&view, QPoint()), part->size());
        };
        const auto name = [](QWidget* part) {
            auto* label = qobject_cast<QLabel*>(part);
            return label ? label->text().toUtf8() : QByteArray(part->metaObject()->className());
        };
        for (qsizetype i = 0; i < parts.size(); ++i) {
            QVERIFY2(view.rect().contains(area(parts[i])), name(parts[i]).constData());
            if (auto* label = qobject_cast<QLabel*>(parts[i]))
                QVERIFY2(label->height() >= label->heightForWidth(label->width()), name(label).constData());
            // Each pair is checked once, since j starts after i.
            for (qsizetype j = i + 1; j < parts.size(); ++j)
                QVERIFY2(!area(parts[i]).intersects(area(parts[j])),
                         (name(parts[i]) + " overlaps " + name(parts[j])).constData());
        }
    }

    // Granting m_permission alone changes nothing until the screen is shown again.
    // showInitialWindow then reads the permission, completes onboarding, and disables the button.
    void aPermissionGrantedElsewhereShowsWhenTheScreenComesBack() {
        m_permission.granted = true;
        QVERIFY(!m_state->hasScreenCapturePermission()); // not watched
        onboardingWindow(*m_services)->hide();
        m_state->showInitialWindow();
        QVERIFY(m_state->hasScreenCapturePermission());
        QCOMPARE(events(QStringLiteral("Onboarding Completed")).size(), 1);
        auto* button =
            onboardingWindow(*m_services)->findChild<RoundedButton*>(QStringLiteral("permissionButton"));
        QCOMPARE(button->text(), QStringLiteral("Already granted"));
        QVERIFY(!button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        // Clicking the disabled button sends no event.
        QCOMPARE(events(QStringLiteral("Permission Granted")).size(), 0);
    }

    // Start at login is off while signed out. After sign-in with permission, the bar replaces the
    // onboarding window, start at login is turned on, and the identity becomes "user-8".
    void signInWithPermissionReplacesTheOnboardingByTheBar() {
        signOut();
        QCOMPARE(events(QStringLiteral("User Logged Out")).size(), 1);
        QVERIFY(!m_services->startAtLogin().isEnabled());
        signIn(R"({"sub":"user-8"})");
        QTRY_VERIFY(barVisible(*m_services));
        QVERIFY(!onboardingWindow(*m_services)->isVisible());
        // Signed in, Wexo starts with the session from now on.
        QVERIFY(m_services->startAtLogin().isEnabled());
        QCOMPARE(m_state->window(), m_services->barWindowManager().window());
        QCOMPARE(AnalyticsClient::shared().distinctId(), QStringLiteral("user-8"));
    }

    // Two presses: the first hides the bar, the second shows it again.
    void theBarShortcutAlternatesHidingAndShowing() {
        QVERIFY(barVisible(*m_services));
        QCOMPARE(press(QStringLiteral("super+alt+h")), QStringLiteral("🎯 Toggle bar shortcut triggered\n"));
        QTRY_VERIFY(!barVisible(*m_services));
        QCOMPARE(press(QStringLiteral("super+alt+h")), QStringLiteral("🎯 Toggle bar shortcut triggered\n"));
        QTRY_VERIFY(barVisible(*m_services));
    }

    void aCaptureFromTheBarWritesNoLineAndSendsNoShortcutEvent_data() {
        QTest::addColumn<bool>("fromShortcut");
        QTest::newRow("bar button") << false;
        QTest::newRow("shortcut") << true;
    }

    // The chat window is hidden first, so the wait below can only end on the window this capture
    // opens. The bar's trigger prints nothing, while the shortcut prints its line and sends one
    // shortcut event.
    void aCaptureFromTheBarWritesNoLineAndSendsNoShortcutEvent() {
        QFETCH(bool, fromShortcut);
        if (QWidget* chat = m_services->chatWindowController().window())
            chat->hide();
        QSignalSpy stored(&ScreenshotStore::shared(), &ScreenshotStore::newScreenshotChanged);
        const QString output = standardOutputOf([&] {
            if (fromShortcut)
                QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("super+shift+s")}));
            else
                AppNotifications::shared().postTriggerScreenCaptureAndSave();
            QTRY_VERIFY_WITH_TIMEOUT(chatVisible(*m_services), 5000);
        });
        QCOMPARE(stored.size(), 1);
        // A full-screen capture is the size of the state's target screen.
        const QSize screenSize = m_state->targetScreen()->size();
        QCOMPARE(ScreenshotStore::shared().newScreenshot()->image().size(), screenSize);
        QCOMPARE(output.isEmpty(), !fromShortcut);
        QCOMPARE(events(QStringLiteral("Keyboard Shortcut Used")).size(), fromShortcut ? 1 : 0);
        QCOMPARE(events(QStringLiteral("Chat Window Opened")).size(), 1);
    }

    void anAreaFromTheBarIsDraggedOutAndCaptured() {
        AppNotifications::shared().postTriggerAreaCapture();
        QTRY_VERIFY(ScreenSelectionManager::overlayWindow() &&
                    ScreenSelectionManager::overlayWindow()->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(ScreenSelectionManager::overlayWindow()));
        QSignalSpy stored(&ScreenshotStore::shared(), &ScreenshotStore::newScreenshotChanged);
        // A drag from 100,120 through 200,200 to 340,270 selects 340-100 by 270-120, which is 240
        // by 150 pixels.
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("120"),
                         QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                         QStringLiteral("200"), QStringLiteral("200"), QStringLiteral("mousemove"),
                         QStringLiteral("340"), QStringLiteral("270"), QStringLiteral("mouseup"),
                         QStringLiteral("1")}));
        QTRY_COMPARE_WITH_TIMEOUT(stored.size(), 1, 5000);
        QCOMPARE(ScreenshotStore::shared().newScreenshot()->image().size(), QSize(240, 150));
        QVERIFY(chatVisible(*m_services));
        QCOMPARE(events(QStringLiteral("Keyboard Shortcut Used")).size(), 0);
    }

    // Signing out with the chat window open closes it, hides the bar, changes the analytics
    // identity, shows the sign-in screen once, and removes the start-at-login entry file.
    void signOutClosesTheChatHidesTheBarAndShowsTheOnboarding() {
        QVERIFY(chatVisible(*m_services));
        const QString identity = AnalyticsClient::shared().distinctId();
        signOut();
        QCOMPARE(events(QStringLiteral("User Logged Out")).size(), 1);
        QVERIFY(AnalyticsClient::shared().distinctId() != identity);
        QVERIFY(!chatVisible(*m_services));
        QVERIFY(!barVisible(*m_services));
        QCOMPARE(onboardingScreen(*m_services), QStringLiteral("signInScreen"));
        QCOMPARE(events(QStringLiteral("Onboarding Started")).size(), 1);
        QVERIFY(!QFile::exists(m_services->startAtLogin().entryPath()));

        // The toggles need a stored token.
        m_state->toggleBar();
        m_services->chatWindowManager().toggleChatWindow();
        QVERIFY(!barVisible(*m_services));
        QVERIFY(!chatVisible(*m_services));
    }

    void aTokenWithoutSubSignsInWithoutUserLoggedIn_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("no sub") << QByteArray(R"({"userId":"user-9"})");
        QTest::newRow("sub not text") << QByteArray(R"({"sub":9})");
    }

    // A payload whose sub is missing or not text still signs in and shows the bar. No login event
    // is sent and the identity is left as it was.
    void aTokenWithoutSubSignsInWithoutUserLoggedIn() {
        QFETCH(QByteArray, payload);
        const QString identity = AnalyticsClient::shared().distinctId();
        signIn(payload);
        QTRY_VERIFY(barVisible(*m_services));
        QCOMPARE(events(QStringLiteral("User Logged In")).size(), 0);
        QCOMPARE(AnalyticsClient::shared().distinctId(), identity);
        signOut();
    }

    // Another `wexo URL` process hands the callback to this one, whose sign-in client exchanges
    // the code; URLs that are not the callback go nowhere.
    void aForwardedCallbackReachesTheSignInClientAndOthersAreIgnored() {
        ScriptedHttpServer portal;
        QVERIFY(portal.listen());
        // The one exchange is answered with 400 invalid_grant, so the state stays signed out.
        portal.enqueue(ScriptedHttpServer::Response::json(R"({"error":"invalid_grant"})", 400));
        AppState state(*m_services, m_permission, portal.url());
        SingleInstance instance(SingleInstance::runtimeFolder());
        // Becoming primary makes the second wexo below hand its URL to this process.
        QVERIFY(instance.becomePrimary());
        connect(&instance, &SingleInstance::urlReceived, &state, &AppState::handleOpenUrl);

        // None of these four URLs may cause a request: afterwards exactly one request exists, and
        // it carries the forwarded code.
        for (const QString& url :
             {QStringLiteral("https://example.com/auth?code=1"), QStringLiteral("wexo://other?code=2"),
              QStringLiteral("WEXO://auth?code=3"), QStringLiteral("wexo://auth")})
            state.handleOpenUrl(url);
        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(QStringLiteral(WEXO_EXECUTABLE), {QStringLiteral("wexo://auth?code=forwarded-1")});
        // This process answers from its event loop: wait without blocking it.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        QVERIFY(portal.waitForRequests(1));
        // 300 ms for a late second request to arrive before the count is checked.
        QTest::qWait(300);
        QCOMPARE(portal.requests().size(), 1);
        QCOMPARE(portal.requests().first().path, QByteArray("/api/auth/exchange"));
        QCOMPARE(
            QJsonDocument::fromJson(portal.requests().first().body).object().value(QStringLiteral("code")),
            QStringLiteral("forwarded-1"));
        QVERIFY(!state.isLoggedIn());
    }

    // The child runs on the offscreen platform, with an environment from which the Secret Service
    // has been taken away.
    void withoutAKeyringTheSignInScreenSaysSo() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcessEnvironment environment =
            environmentWithoutSecretService(dir.filePath(QStringLiteral("dead-bus")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--no-keyring-child")});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(),
                 QStringLiteral("notice 1 opened 0"));
    }

    // Removes any token left behind, so the next run starts signed out.
    void cleanupTestCase() { deleteKeychainValue(kAccessToken); }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Closing the onboarding window must not end the application while tests still run.
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = QCoreApplication::arguments();
    // Exactly "--start-child" followed by one value picks the start-up child, and "1" means
    // permitted. Any other arguments run the test slots.
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--start-child"))
        return startChild(arguments[2] == QLatin1String("1"));
    if (arguments.size() == 2 && arguments[1] == QLatin1String("--no-keyring-child"))
        return noKeyringChild();
    AppStateTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "AppStateTest.moc"
