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
#include "core/StandardOutput.h"
#include "preferences/PreferencesWindowManager.h"
#include "preferences/StartAtLogin.h"
#include "shortcuts/ShortcutAction.h"
#include "shortcuts/ShortcutManager.h"
#include "shortcuts/ShortcutRegistry.h"
#include "ui/BringToFront.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace wexo {

AppState::AppState(SessionService& session, ScreenCapturePermission& permission,
                   ShortcutManager& shortcutManager, const QUrl& portalUrl, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_permission(permission)
    , m_shortcutManager(shortcutManager)
    , m_screenshotManager(ScreenshotManager::shared())
    , m_portalUrl(portalUrl)
    , m_authClient(portalUrl) {
    m_isLoggedIn = m_session.isSignedIn();
    m_hasScreenCapturePermission = m_permission.isGranted();
    AnalyticsManager::shared().track(QStringLiteral("App Launched"));
    connect(&m_session, &SessionService::loaded, this, [this] { setIsLoggedIn(m_session.isSignedIn()); });
    connect(&m_session, &SessionService::authStatusRead, this, &AppState::handleAuthStatusChanged);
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

void AppState::requestScreenCapturePermission(QObject* context, std::function<void(bool granted)> answered) {
    m_permission.request(context, std::move(answered));
}

QString AppState::screenCapturePermissionHowToAllow() const {
    return m_permission.howToAllow();
}

void AppState::refreshScreenCapturePermission() {
    setHasScreenCapturePermission(m_permission.isGranted());
}

void AppState::writeShortcutLine(const QString& line, const QString& shortcutName) {
    writeStandardOutputLine(line);
    AnalyticsManager::shared().track(QStringLiteral("Keyboard Shortcut Used"),
                                     {{QStringLiteral("shortcut"), shortcutName}});
}

void AppState::registerShortcuts() {
    ShortcutRegistry& registry = m_shortcutManager.registry();
    const QPointer<AppState> self(this);
    for (const ShortcutAction& action : ShortcutAction::all()) {
        registry.onKeyDown(action.name, this, [this, self, &action] {
            writeShortcutLine(action.triggeredLine, action.name.identifier());
            // The action runs as its own main-thread job, after the key press.
            QTimer::singleShot(0, this, [self, handler = handlerOf(action.name)] {
                if (self)
                    (self.data()->*handler)();
            });
        });
    }
}

AppState::Handler AppState::handlerOf(const ShortcutName& name) {
    if (name == ShortcutName::areaShortcut())
        return &AppState::startAreaCapture;
    if (name == ShortcutName::screenShortcut())
        return &AppState::captureFullScreen;
    if (name == ShortcutName::showHideAppShortcut())
        return &AppState::toggleBar;
    Q_ASSERT(name == ShortcutName::showHideChatShortcut());
    return &AppState::toggleChatWindow;
}

void AppState::toggleChatWindow() {
    ChatWindowManager::shared().toggleChatWindow();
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
    QWidget* onboarding = OnboardingWindowController::shared().onboardingWindow(*this);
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
