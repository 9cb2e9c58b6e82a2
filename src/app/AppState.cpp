/*
 * Holds the application's signed-in and screen-capture state and decides which window shows:
 * onboarding until the user is signed in and capture is allowed, then the bar. It takes its
 * collaborators from AppServices and reacts to session loading and auth changes. Shortcuts and
 * capture requests become deferred main-thread jobs. Captures target the screen of the bar last
 * shown, and either open the chat or report the error. Without a given portal URL, the relay is
 * reached before the sign-in page opens, and its problems are surfaced.
 */
#include "app/AppState.h"

#include "app/AppServices.h"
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
#include "core/AnalyticsClient.h"
#include "core/AnalyticsManager.h"
#include "core/AppNotifications.h"
#include "core/BuildConfig.h"
#include "core/CrashReporter.h"
#include "core/RelayConnection.h"
#include "core/StandardOutput.h"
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

AppState::AppState(AppServices& services, ScreenCapturePermission& permission,
                   const std::optional<QUrl>& portalUrl, QObject* parent)
    : QObject(parent)
    , m_session(services.session())
    , m_permission(permission)
    , m_shortcutManager(services.shortcutManager())
    , m_screenshotManager(services.screenshotManager())
    , m_notifications(services.notifications())
    , m_analyticsClient(services.analyticsClient())
    , m_analytics(services.analytics())
    , m_crashReporter(services.crashReporter())
    , m_startAtLogin(services.startAtLogin())
    , m_onboardingWindowController(services.onboardingWindowController())
    , m_barWindowManager(services.barWindowManager())
    , m_chatWindowController(services.chatWindowController())
    , m_chatWindowManager(services.chatWindowManager())
    , m_portalUrl(portalUrl)
    , m_relay(services.relay()) {
    // The initial state is read once here; after that only the session signals and
    // refreshScreenCapturePermission change it.
    m_isLoggedIn = m_session.isSignedIn();
    m_hasScreenCapturePermission = m_permission.isGranted();
    m_analytics.track(QStringLiteral("App Launched"));
    // This connection is made before showInitialWindow can connect to loaded, and Qt calls slots
    // in connection order, so the signed-in flag is updated before that slot reads it.
    connect(&m_session, &SessionService::loaded, this, [this] { setIsLoggedIn(m_session.isSignedIn()); });
    connect(&m_session, &SessionService::authStatusRead, this, &AppState::handleAuthStatusChanged);
    // With a fixed portal URL the relay is not used for sign-in, so its status changes are not
    // forwarded and relayProblem stays empty.
    if (!m_portalUrl)
        connect(&m_relay, &RelayConnection::statusChanged, this, &AppState::relayProblemChanged);
    registerShortcuts();
    observeCaptureRequests();
}

QString AppState::relayProblem() const {
    return m_portalUrl ? QString() : m_relay.problem();
}

// The setters emit only on a real change, so repeated signals cause no extra updates.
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
    m_analytics.track(QStringLiteral("Keyboard Shortcut Used"), {{QStringLiteral("shortcut"), shortcutName}});
}

void AppState::registerShortcuts() {
    ShortcutRegistry& registry = m_shortcutManager.registry();
    // The guard lets a deferred handler see that AppState was destroyed after the key press.
    const QPointer<AppState> self(this);
    for (const ShortcutAction& action : ShortcutAction::all()) {
        // The line and the analytics event come at once, on the key press; only the action is
        // deferred.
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

// The four shortcut names map to the four actions. An unknown name fails the assertion in debug
// builds and falls through to toggling the chat otherwise.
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
    m_chatWindowManager.toggleChatWindow();
}

void AppState::observeCaptureRequests() {
    // The signals already arrive as main-thread jobs: no line, no shortcut event.
    m_cancellables.append(connect(&m_notifications, &AppNotifications::triggerScreenCaptureAndSave, this,
                                  &AppState::captureFullScreen, Qt::QueuedConnection));
    m_cancellables.append(connect(&m_notifications, &AppNotifications::triggerAreaCapture, this,
                                  &AppState::startAreaCapture, Qt::QueuedConnection));
}

// The bar recorded here decides which screen later captures target.
void AppState::showBar(QWidget* bar, bool activate) {
    m_window = bar;
    bringToFront(bar, activate);
}

void AppState::showOnboarding() {
    QWidget* onboarding = m_onboardingWindowController.onboardingWindow(*this);
    OnboardingWindowController::center(onboarding);
    bringToFront(onboarding, true);
}

void AppState::showInitialWindow() {
    // Until the session has loaded, the choice waits for the loaded signal once and then runs
    // again; SingleShotConnection drops the connection after it fires.
    if (!m_session.isLoaded()) {
        connect(&m_session, &SessionService::loaded, this, &AppState::showInitialWindow,
                Qt::SingleShotConnection);
        return;
    }
    // Example: signed in but without capture permission still shows onboarding.
    if (m_isLoggedIn && m_hasScreenCapturePermission)
        showBar(m_barWindowManager.barWindow(), false);
    else
        showOnboarding();
}

void AppState::handleAuthStatusChanged() {
    setIsLoggedIn(m_session.isSignedIn());
    if (m_isLoggedIn) {
        m_startAtLogin.signedIn();
        // The user is identified before the login event is tracked; with no user id, neither
        // happens.
        if (const std::optional<QString> userId = m_session.userId()) {
            m_analyticsClient.identify(*userId);
            m_analytics.setProfileName();
            m_analytics.track(QStringLiteral("User Logged In"),
                              {{QStringLiteral("method"), QStringLiteral("oauth")}});
        }
    } else {
        m_startAtLogin.signedOut();
        // The logout event is tracked before the analytics identity is reset.
        m_analytics.track(QStringLiteral("User Logged Out"));
        m_analyticsClient.reset();
    }
    // Windows change in a later job, after this signal's other receivers have run.
    QTimer::singleShot(0, this, &AppState::updateWindowsForAuthState);
}

void AppState::updateWindowsForAuthState() {
    if (m_isLoggedIn) {
        // Signed in without capture permission leaves the windows as they are, so onboarding stays
        // up.
        if (!m_hasScreenCapturePermission)
            return;
        if (QWidget* onboarding = m_onboardingWindowController.window();
            onboarding && onboarding->isVisible()) {
            // Turning off delete-on-close keeps the widget alive after closing, so the
            // controller's window stays valid.
            onboarding->setAttribute(Qt::WA_DeleteOnClose, false);
            onboarding->close();
        }
        showBar(m_barWindowManager.barWindow(), true);
        return;
    }
    if (QWidget* chat = m_chatWindowController.window()) {
        // The same holds for the chat widget; when signed out, the chat and the bar go away and
        // onboarding shows.
        chat->setAttribute(Qt::WA_DeleteOnClose, false);
        chat->close();
    }
    if (QWidget* bar = m_barWindowManager.window())
        bar->hide();
    showOnboarding();
}

QUrl AppState::signInPageUrl() const {
    QUrl url = m_portalUrl.value_or(m_relay.portalUrl());
    url.setPath(QStringLiteral("/login"));
    url.setQuery(QStringLiteral("callbackUrl=wexo://auth"));
    return url;
}

void AppState::openSignInPage() {
    if (m_portalUrl) {
        QDesktopServices::openUrl(signInPageUrl());
        return;
    }
    // A browser pointed at a relay that is not there shows only a refused connection: the relay is
    // found, or started, first; otherwise the onboarding says what is wrong.
    m_relay.reach(this, [this](bool answering) {
        if (answering)
            QDesktopServices::openUrl(signInPageUrl());
    });
}

void AppState::handleOpenUrl(const QString& url) {
    // A fresh AuthClient on the same portal as the sign-in page handles the callback URL.
    AuthClient(m_portalUrl.value_or(m_relay.portalUrl())).handleAuthCallback(url);
}

// Falls back from the screen of the bar last shown, to the primary screen, to the first screen,
// and gives null when there are no screens.
QScreen* AppState::targetScreen() const {
    if (m_window && m_window->screen())
        return m_window->screen();
    if (QScreen* primary = QGuiApplication::primaryScreen())
        return primary;
    const QList<QScreen*> screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

void AppState::captureAndShowChat(QScreen* screen, std::optional<QRectF> area, const QImage& frozenFrame) {
    // The callback captures the chat manager and the crash reporter, not this. Success shows the
    // chat. A failure is reported as ScreenshotError.<case>, with the platform's message, or the
    // case name when that message is empty.
    m_screenshotManager.captureAndStore(
        screen, area,
        [&chat = m_chatWindowManager, &crashReporter = m_crashReporter](const CaptureResult& result) {
            if (std::holds_alternative<QImage>(result)) {
                chat.showChatWindow();
                return;
            }
            const auto& error = std::get<ScreenshotError>(result);
            crashReporter.capture(QStringLiteral("ScreenshotError.") + error.caseName(),
                                  error.platformError().isEmpty() ? error.caseName() : error.platformError());
        },
        frozenFrame);
}

void AppState::captureFullScreen() {
    // As a QPointer, a screen removed before the posted job runs reaches the capture as null.
    const QPointer<QScreen> screen = targetScreen();
    QTimer::singleShot(0, this, [this, screen] { captureAndShowChat(screen, std::nullopt, {}); });
}

void AppState::startAreaCapture() {
    const QPointer<QScreen> screen = targetScreen();
    const QPointer<AppState> self(this);
    // The selection's result is captured in a later job, guarded so nothing runs if AppState is
    // gone.
    ScreenSelectionManager::startSelection(screen,
                                           [self, screen](const QRectF& area, const QImage& frozenFrame) {
                                               QTimer::singleShot(0, self, [self, screen, area, frozenFrame] {
                                                   if (self)
                                                       self->captureAndShowChat(screen, area, frozenFrame);
                                               });
                                           });
}

void AppState::toggleBar() {
    // Nothing happens when signed out or when there is no bar window.
    if (!m_session.isSignedIn())
        return;
    QWidget* bar = m_barWindowManager.window();
    if (!bar)
        return;
    if (bar->isVisible())
        bar->hide();
    else
        bringToFront(bar, true);
}

} // namespace wexo
