#pragma once

#include "auth/AuthClient.h"
#include "core/BuildConfig.h"

#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QScreen;

namespace wexo {

class AnalyticsClient;
class AnalyticsManager;
class AppNotifications;
class AppServices;
class BarWindowManager;
class ChatWindowController;
class ChatWindowManager;
class CrashReporter;
class OnboardingWindowController;
class RelayConnection;
class ScreenCapturePermission;
class SessionService;
class ScreenshotManager;
class ShortcutManager;
class ShortcutName;
class StartAtLogin;

// The application's sign-in state and screen permission; ties the global shortcuts, the bar's
// capture requests and the sign-in callback to the windows. Main thread only.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY isLoggedInChanged)
    Q_PROPERTY(bool hasScreenCapturePermission READ hasScreenCapturePermission WRITE
                   setHasScreenCapturePermission NOTIFY hasScreenCapturePermissionChanged)
    Q_PROPERTY(QString relayProblem READ relayProblem NOTIFY relayProblemChanged)
public:
    // Drives the services and window owners of services and registers the global shortcuts of
    // its shortcut manager, so it is made at start-up before any window. permission: the screen
    // capture's (the platform's in the application); portalUrl: where sign-in happens; none: the
    // portal of the services' relay, found (and the relay started) when sign-in begins. services
    // and permission must outlive this object.
    AppState(AppServices& services, ScreenCapturePermission& permission,
             const std::optional<QUrl>& portalUrl = std::nullopt, QObject* parent = nullptr);

    SessionService& session() const { return m_session; }
    bool isLoggedIn() const { return m_isLoggedIn; }
    bool hasScreenCapturePermission() const { return m_hasScreenCapturePermission; }
    void setHasScreenCapturePermission(bool granted);
    // Asks the platform for the permission; answered(granted) runs later on the main thread, not
    // at all once context is gone.
    void requestScreenCapturePermission(QObject* context, std::function<void(bool granted)> answered);
    // Reads the permission again, asking nobody.
    void refreshScreenCapturePermission();
    // What keeps the relay from answering and how to fix it, in the user's words; empty while it
    // answers or has not been asked.
    QString relayProblem() const;
    // The desktop's own words on allowing screen capture; empty where its settings page does.
    QString screenCapturePermissionHowToAllow() const;
    // The bar's window once this object has shown it.
    QWidget* window() const { return m_window; }

    // Once the sign-in state has been read.
    void showInitialWindow();
    void updateWindowsForAuthState();
    void handleAuthStatusChanged();
    // The portal's sign-in page in the browser, once the relay answers; the answer arrives as the
    // callback URL.
    void openSignInPage();
    // Every URL the application is asked to open: only the sign-in callback is acted on.
    void handleOpenUrl(const QString& url);
    // The screen of the bar's window, else the primary screen, else the first one; none only
    // when the system has no screen.
    QScreen* targetScreen() const;
    void captureFullScreen();
    void startAreaCapture();
    void toggleBar();

    // The portal's sign-in page.
    QUrl signInPageUrl() const;

signals:
    void isLoggedInChanged();
    void hasScreenCapturePermissionChanged();
    void relayProblemChanged();

private:
    void registerShortcuts();
    void observeCaptureRequests();
    void setIsLoggedIn(bool loggedIn);
    void showBar(QWidget* bar, bool activate);
    void showOnboarding();
    void captureAndShowChat(QScreen* screen, std::optional<QRectF> area, const QImage& frozenFrame);
    void writeShortcutLine(const QString& line, const QString& shortcutName);
    void toggleChatWindow();

    using Handler = void (AppState::*)();
    // What each shortcut action does.
    static Handler handlerOf(const ShortcutName& name);

    bool m_isLoggedIn = false;
    bool m_hasScreenCapturePermission = false;
    SessionService& m_session;
    QList<QMetaObject::Connection> m_cancellables;
    ScreenCapturePermission& m_permission;
    ShortcutManager& m_shortcutManager;
    ScreenshotManager& m_screenshotManager;
    AppNotifications& m_notifications;
    AnalyticsClient& m_analyticsClient;
    AnalyticsManager& m_analytics;
    CrashReporter& m_crashReporter;
    StartAtLogin& m_startAtLogin;
    OnboardingWindowController& m_onboardingWindowController;
    BarWindowManager& m_barWindowManager;
    ChatWindowController& m_chatWindowController;
    ChatWindowManager& m_chatWindowManager;
    // The portal given at construction; none: the relay's.
    std::optional<QUrl> m_portalUrl;
    RelayConnection& m_relay;
    QPointer<QWidget> m_window;
};

} // namespace wexo
