#pragma once

#include "app/OnboardingWindowController.h"
#include "auth/SessionService.h"
#include "bar/BarWindowManager.h"
#include "chat_window/ChatWindowController.h"
#include "chat_window/ChatWindowManager.h"
#include "core/RelayConnection.h"
#include "platform/Platform.h"
#include "preferences/PreferencesWindowController.h"
#include "preferences/PreferencesWindowManager.h"
#include "preferences/StartAtLogin.h"
#include "shortcuts/ShortcutManager.h"
#include "shortcuts/ShortcutRegistry.h"

#include <QObject>
#include <QSettings>

#include <memory>
#include <optional>

namespace wexo {

class AnalyticsClient;
class AnalyticsManager;
class AppNotifications;
class CrashReporter;
class ScreenshotManager;

// The application's long-lived services over the platform of one session, made once at start-up,
// and the window owners, each handed what it makes its window with. The chat and the preferences
// windows never show together: showing one hides the other. Main thread only.
class AppServices {
public:
    // settings: where the shortcut bindings live (the application's settings in the application);
    // relay: how the user's relay is found and started (the build's address and wexo-relay next
    // to this program or on PATH, when none).
    explicit AppServices(SessionKind session,
                         std::unique_ptr<QSettings> settings =
                             std::make_unique<QSettings>(QStringLiteral("Wexo"), QStringLiteral("Wexo")),
                         std::optional<RelayConnection::Options> relay = std::nullopt);
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    Platform& platform() { return m_platform; }
    RelayConnection& relay() { return m_relay; }
    SessionService& session() { return m_session; }
    ShortcutRegistry& shortcutRegistry() { return m_shortcutRegistry; }
    ShortcutManager& shortcutManager() { return m_shortcutManager; }
    StartAtLogin& startAtLogin() { return m_startAtLogin; }
    AppNotifications& notifications() { return m_notifications; }
    AnalyticsClient& analyticsClient() { return m_analyticsClient; }
    AnalyticsManager& analytics() { return m_analytics; }
    CrashReporter& crashReporter() { return m_crashReporter; }
    ScreenshotManager& screenshotManager() { return m_screenshotManager; }

    OnboardingWindowController& onboardingWindowController() { return m_onboardingWindowController; }
    ChatWindowController& chatWindowController() { return m_chatWindowController; }
    ChatWindowManager& chatWindowManager() { return m_chatWindowManager; }
    PreferencesWindowController& preferencesWindowController() { return m_preferencesWindowController; }
    PreferencesWindowManager& preferencesWindowManager() { return m_preferencesWindowManager; }
    BarWindowManager& barWindowManager() { return m_barWindowManager; }

private:
    Platform m_platform;
    // Where the relay and its portal are, for the session, the relay client and the sign-in.
    RelayConnection m_relay;
    // Who is signed in, for the relay client, the chat window and the application state.
    SessionService m_session;
    ShortcutRegistry m_shortcutRegistry;
    // Applies the default bindings on the first start.
    ShortcutManager m_shortcutManager;
    StartAtLogin m_startAtLogin;
    AppNotifications& m_notifications;
    AnalyticsClient& m_analyticsClient;
    AnalyticsManager& m_analytics;
    CrashReporter& m_crashReporter;
    ScreenshotManager& m_screenshotManager;

    OnboardingWindowController m_onboardingWindowController;
    ChatWindowController m_chatWindowController;
    ChatWindowManager m_chatWindowManager;
    PreferencesWindowController m_preferencesWindowController;
    PreferencesWindowManager m_preferencesWindowManager;
    BarWindowManager m_barWindowManager;
    // The context of the connections between windows made here.
    QObject m_wiring;
};

} // namespace wexo
