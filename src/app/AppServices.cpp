#include "app/AppServices.h"

#include "app/OnboardingWindowController.h"
#include "area_selection/ScreenSelectionManager.h"
#include "bar/BarWindowManager.h"
#include "capture/ScreenshotManager.h"
#include "capture/ScreenshotStore.h"
#include "chat_window/ChatWindowController.h"
#include "chat_window/KeyableWindow.h"
#include "conversation/ChatGptClient.h"
#include "conversation/ScreenshotChatViewModel.h"
#include "core/AnalyticsManager.h"
#include "core/AppNotifications.h"
#include "preferences/PreferencesWindowController.h"

namespace wexo {

AppServices::AppServices(SessionKind session, std::unique_ptr<QSettings> settings)
    : m_platform(session)
    , m_shortcutRegistry(std::move(settings), m_platform.makeHotKeyBackend())
    , m_shortcutManager(m_shortcutRegistry) {
    ScreenshotManager::shared().setGrabberFactory(m_platform.grabberFactory());
    WindowHints& hints = m_platform.windowHints();
    OnboardingWindowController::shared().setWindowHints(hints);
    BarWindowManager::shared().setShortcutManager(m_shortcutManager);
    BarWindowManager::shared().setWindowHints(hints);
    ChatWindowController::shared().setWindowHints(hints);
    ChatWindowController::shared().setViewModel(std::make_unique<ScreenshotChatViewModel>(
        std::make_shared<ChatGptClient>(), ScreenshotStore::shared()));
    PreferencesWindowController::shared().setShortcutManager(m_shortcutManager);
    PreferencesWindowController::shared().setWindowHints(hints);
    ScreenSelectionManager::setWindowHints(hints);

    AppNotifications& notifications = AppNotifications::shared();
    QObject::connect(&notifications, &AppNotifications::chatWindowDidShow, &m_wiring, [] {
        if (QWidget* preferences = PreferencesWindowController::shared().window())
            preferences->hide();
    });
    QObject::connect(&notifications, &AppNotifications::preferencesWindowDidShow, &m_wiring, [] {
        if (QWidget* chat = ChatWindowController::shared().window()) {
            chat->hide();
            AnalyticsManager::shared().track(QStringLiteral("Chat Window Closed"));
        }
    });
}

} // namespace wexo
