/*
 * Builds the application's services and window owners in one object and wires the chat and
 * preferences windows so that each hides the other. Members are initialised in their declaration
 * order, and the constructor relies on it. The relay comes before the session that reads its
 * portal, and both come before the chat client made from them.
 */
#include "app/AppServices.h"

#include "area_selection/ScreenSelectionManager.h"
#include "capture/ScreenshotManager.h"
#include "capture/ScreenshotStore.h"
#include "chat_window/KeyableWindow.h"
#include "conversation/ChatGptClient.h"
#include "conversation/ScreenshotChatViewModel.h"
#include "core/AnalyticsClient.h"
#include "core/AnalyticsManager.h"
#include "core/AppNotifications.h"
#include "core/CrashReporter.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace wexo {

// With no relay options, default-constructed options are used.
AppServices::AppServices(SessionKind session, std::unique_ptr<QSettings> settings,
                         std::optional<RelayConnection::Options> relay)
    : m_platform(session)
    , m_relay(relay ? std::move(*relay) : RelayConnection::Options{})
    , m_session([this] { return m_relay.portalUrl(); })
    , m_shortcutRegistry(std::move(settings), m_platform.makeHotKeyBackend())
    , m_shortcutManager(m_shortcutRegistry)
    , m_startAtLogin(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QStringLiteral("/autostart"),
                     QCoreApplication::applicationFilePath())
    , m_notifications(AppNotifications::shared())
    , m_analyticsClient(AnalyticsClient::shared())
    , m_analytics(AnalyticsManager::shared())
    , m_crashReporter(CrashReporter::shared())
    , m_screenshotManager(ScreenshotManager::shared())
    , m_onboardingWindowController(m_platform.windowHints(), m_analytics)
    , m_chatWindowController(
          m_platform.windowHints(),
          std::make_unique<ScreenshotChatViewModel>(std::make_shared<ChatGptClient>(m_session, m_relay),
                                                    m_screenshotManager.screenshotStore()))
    , m_chatWindowManager(m_chatWindowController, m_session, m_analytics, m_notifications)
    , m_preferencesWindowController(m_shortcutManager, m_startAtLogin, m_platform.windowHints(),
                                    m_notifications)
    , m_preferencesWindowManager(m_preferencesWindowController, m_analytics, m_notifications)
    , m_barWindowManager(m_shortcutManager, m_platform.windowHints(), m_chatWindowManager,
                         m_preferencesWindowManager, m_notifications) {
    // The shared screenshot manager and the area selection take the platform's grabbers and window
    // hints.
    m_screenshotManager.setGrabberFactory(m_platform.grabberFactory());
    ScreenSelectionManager::setWindowHints(m_platform.windowHints());
    // The chat and preferences windows open next to the bar.
    const auto barWindow = [this] { return m_barWindowManager.window(); };
    // The provider reads the bar's window each time it is called, not now, so a bar made later is
    // still found.
    m_chatWindowManager.setAnchorProvider(barWindow);
    m_preferencesWindowManager.setAnchorProvider(barWindow);

    // These connections use m_wiring as context. It is the last member, so it is destroyed first,
    // and the lambdas are cut before the windows they touch go away.
    QObject::connect(&m_notifications, &AppNotifications::chatWindowDidShow, &m_wiring, [this] {
        if (QWidget* preferences = m_preferencesWindowController.window())
            preferences->hide();
    });
    // The chat is hidden directly on its widget and its closing is tracked here, but only when the
    // chat window exists.
    QObject::connect(&m_notifications, &AppNotifications::preferencesWindowDidShow, &m_wiring, [this] {
        if (QWidget* chat = m_chatWindowController.window()) {
            chat->hide();
            m_analytics.track(QStringLiteral("Chat Window Closed"));
        }
    });
}

AppServices::~AppServices() = default;

} // namespace wexo
