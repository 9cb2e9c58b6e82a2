#include "app/AppState.h"

#include "app/OnboardingWindowController.h"
#include "area_selection/ScreenSelectionManager.h"
#include "auth/AuthClient.h"
#include "auth/SessionService.h"
#include "bar/BarWindowManager.h"
#include "capture/ScreenCapturePermission.h"
#include "capture/ScreenshotManager.h"
#include "chat_window/ChatWindowController.h"
#include "chat_window/ChatWindowManager.h"
#include "chat_window/KeyableWindow.h"
#include "conversation/ChatGptClient.h"
#include "core/AnalyticsClient.h"
#include "core/AnalyticsManager.h"
#include "core/AppNotifications.h"
#include "core/BuildConfig.h"
#include "core/CrashReporter.h"
#include "preferences/PreferencesWindowManager.h"
#include "preferences/StartAtLogin.h"
#include "shortcuts/ShortcutManager.h"
#include "shortcuts/ShortcutRegistry.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace wexo {

namespace {

// Brings a window to the front, with the keyboard focus when it takes the focus at all (the bar
// never does, so that the window the user works in keeps it).
void bringToFront(QWidget* window, bool activate) {
    window->show();
    window->raise();
    if (activate && !window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus))
        window->activateWindow();
}

} // namespace

AppState& AppState::shared() {
    static auto* session = new SessionService;
    static auto* state = new AppState(*session);
    return *state;
}

AppState::AppState(SessionService& session, const QUrl& portalUrl, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_screenshotManager(ScreenshotManager::shared())
    , m_portalUrl(portalUrl)
    , m_authClient(portalUrl) {
    m_isLoggedIn = m_session.isSignedIn();
    m_hasScreenCapturePermission = ScreenCapturePermission::shared().isGranted();
    AnalyticsManager::shared().track(QStringLiteral("App Launched"));
    connect(&m_session, &SessionService::loaded, this, [this] { setIsLoggedIn(m_session.isSignedIn()); });
    connect(&m_session, &SessionService::authStatusRead, this, &AppState::handleAuthStatusChanged);
    ChatWindowManager::shared().setSession(&m_session);
    ChatWindowController::shared().setAiClient(std::make_shared<ChatGptClient>(m_session));
    registerShortcuts();
    observeCaptureRequests();
    // The chat and preferences windows open next to the bar without knowing it.
    const auto barWindow = [] { return BarWindowManager::shared().window(); };
    ChatWindowManager::shared().setAnchorProvider(barWindow);
    PreferencesWindowManager::shared().setAnchorProvider(barWindow);
}

void AppState::setIsLoggedIn(bool loggedIn) {
    if (m_isLoggedIn == loggedIn)
        return;
    m_isLoggedIn = loggedIn;
    emit isLoggedInChanged();
}

void AppState::setHasScreenCapturePermission(bool granted) {
    if (m_hasScreenCapturePermission == granted)
        return;
    m_hasScreenCapturePermission = granted;
    emit hasScreenCapturePermissionChanged();
}

void AppState::writeShortcutLine(const char* line, const QString& shortcutName) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    AnalyticsManager::shared().track(QStringLiteral("Keyboard Shortcut Used"),
                                     {{QStringLiteral("shortcut"), shortcutName}});
}

void AppState::registerShortcuts() {
    ShortcutManager& manager = ShortcutManager::shared(); // applies the defaults on first start
    ShortcutRegistry& registry = manager.registry();
    const QPointer<AppState> self(this);
    const auto later = [self](void (AppState::*action)()) {
        QTimer::singleShot(0, self, [self, action] {
            if (self)
                (self.data()->*action)();
        });
    };
    registry.onKeyDown(ShortcutName::screenShortcut(), this, [this, later] {
        writeShortcutLine("🎯 Screenshot shortcut triggered", ShortcutName::screenShortcut().identifier());
        later(&AppState::captureFullScreen);
    });
    registry.onKeyDown(ShortcutName::areaShortcut(), this, [this, later] {
        writeShortcutLine("🎯 Area screenshot shortcut triggered", ShortcutName::areaShortcut().identifier());
        later(&AppState::startAreaCapture);
    });
    registry.onKeyDown(ShortcutName::showHideAppShortcut(), this, [this, later] {
        writeShortcutLine("🎯 Toggle bar shortcut triggered",
                          ShortcutName::showHideAppShortcut().identifier());
        later(&AppState::toggleBar);
    });
    registry.onKeyDown(ShortcutName::showHideChatShortcut(), this, [this] {
        writeShortcutLine("🎯 Toggle chat window shortcut triggered",
                          ShortcutName::showHideChatShortcut().identifier());
        QTimer::singleShot(0, this, [] { ChatWindowManager::shared().toggleChatWindow(); });
    });
}

void AppState::observeCaptureRequests() {
    AppNotifications& notifications = AppNotifications::shared();
    // The signals already arrive as main-thread jobs: no line, no shortcut event.
    m_cancellables.append(connect(&notifications, &AppNotifications::triggerScreenCaptureAndSave, this,
                                  &AppState::captureFullScreen, Qt::QueuedConnection));
    m_cancellables.append(connect(&notifications, &AppNotifications::triggerAreaCapture, this,
                                  &AppState::startAreaCapture, Qt::QueuedConnection));
}

void AppState::showBar(QWidget* bar, bool activate) {
    m_window = bar;
    bringToFront(bar, activate);
}

void AppState::showOnboarding() {
    QWidget* onboarding = OnboardingWindowController::shared().onboardingWindow();
    OnboardingWindowController::center(onboarding);
    bringToFront(onboarding, true);
}

void AppState::showInitialWindow() {
    if (!m_session.isLoaded()) {
        connect(&m_session, &SessionService::loaded, this, &AppState::showInitialWindow,
                Qt::SingleShotConnection);
        return;
    }
    if (m_isLoggedIn && m_hasScreenCapturePermission)
        showBar(BarWindowManager::shared().barWindow(), false);
    else
        showOnboarding();
}

void AppState::handleAuthStatusChanged() {
    setIsLoggedIn(m_session.isSignedIn());
    if (m_isLoggedIn) {
        StartAtLogin::shared().signedIn();
        if (const std::optional<QString> userId = m_session.userId()) {
            AnalyticsClient::shared().identify(*userId);
            AnalyticsManager::shared().setProfileName();
            AnalyticsManager::shared().track(QStringLiteral("User Logged In"),
                                             {{QStringLiteral("method"), QStringLiteral("oauth")}});
        }
    } else {
        StartAtLogin::shared().signedOut();
        AnalyticsManager::shared().track(QStringLiteral("User Logged Out"));
        AnalyticsClient::shared().reset();
    }
    QTimer::singleShot(0, this, &AppState::updateWindowsForAuthState);
}

void AppState::updateWindowsForAuthState() {
    if (m_isLoggedIn) {
        if (!m_hasScreenCapturePermission)
            return;
        if (QWidget* onboarding = OnboardingWindowController::shared().window();
            onboarding && onboarding->isVisible()) {
            onboarding->setAttribute(Qt::WA_DeleteOnClose, false);
            onboarding->close();
        }
        showBar(BarWindowManager::shared().barWindow(), true);
        return;
    }
    if (QWidget* chat = ChatWindowController::shared().window()) {
        chat->setAttribute(Qt::WA_DeleteOnClose, false);
        chat->close();
    }
    if (QWidget* bar = BarWindowManager::shared().window())
        bar->hide();
    showOnboarding();
}

QUrl AppState::signInPageUrl() const {
    QUrl url = m_portalUrl;
    url.setPath(QStringLiteral("/login"));
    url.setQuery(QStringLiteral("callbackUrl=wexo://auth"));
    return url;
}

void AppState::openSignInPage() {
    QDesktopServices::openUrl(signInPageUrl());
}

void AppState::handleOpenUrl(const QString& url) {
    m_authClient.handleAuthCallback(url);
}

QScreen* AppState::targetScreen() const {
    if (m_window && m_window->screen())
        return m_window->screen();
    if (QScreen* primary = QGuiApplication::primaryScreen())
        return primary;
    const QList<QScreen*> screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

void AppState::captureAndShowChat(QScreen* screen, std::optional<QRectF> area, const QImage& frozenFrame) {
    m_screenshotManager.captureAndStore(
        screen, area,
        [](const CaptureResult& result) {
            if (std::holds_alternative<QImage>(result)) {
                ChatWindowManager::shared().showChatWindow();
                return;
            }
            const auto& error = std::get<ScreenshotError>(result);
            CrashReporter::shared().capture(QStringLiteral("ScreenshotError.") + error.caseName(),
                                            error.platformError().isEmpty() ? error.caseName()
                                                                            : error.platformError());
        },
        frozenFrame);
}

void AppState::captureFullScreen() {
    const QPointer<QScreen> screen = targetScreen();
    QTimer::singleShot(0, this, [this, screen] { captureAndShowChat(screen, std::nullopt, {}); });
}

void AppState::startAreaCapture() {
    const QPointer<QScreen> screen = targetScreen();
    const QPointer<AppState> self(this);
    ScreenSelectionManager::startSelection(screen,
                                           [self, screen](const QRectF& area, const QImage& frozenFrame) {
                                               QTimer::singleShot(0, self, [self, screen, area, frozenFrame] {
                                                   if (self)
                                                       self->captureAndShowChat(screen, area, frozenFrame);
                                               });
                                           });
}

void AppState::toggleBar() {
    if (!m_session.isSignedIn())
        return;
    QWidget* bar = BarWindowManager::shared().window();
    if (!bar)
        return;
    if (bar->isVisible())
        bar->hide();
    else
        bringToFront(bar, true);
}

} // namespace wexo
