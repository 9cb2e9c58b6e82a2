/*
 * Routes the show and toggle requests to the controller and records usage. Only the toggle checks
 * that someone is signed in. Both paths go through bringWindowToFront, which raises an existing
 * window or needs an anchor to make one. Opening is reported only when a window was actually
 * shown.
 */
#include "ChatWindowManager.h"

#include "ChatWindowController.h"
#include "KeyableWindow.h"
#include "auth/SessionService.h"
#include "core/AnalyticsManager.h"
#include "core/AppNotifications.h"
#include "ui/BringToFront.h"

namespace wexo {

ChatWindowManager::ChatWindowManager(ChatWindowController& controller, const SessionService& session,
                                     AnalyticsManager& analytics, AppNotifications& notifications)
    : m_controller(controller)
    , m_session(session)
    , m_analytics(analytics)
    , m_notifications(notifications) {}

void ChatWindowManager::setAnchorProvider(AnchorProvider provider) {
    m_anchorProvider = std::move(provider);
}

void ChatWindowManager::toggleChatWindow() {
    if (!m_session.isSignedIn())
        return;
    // A window that exists but is hidden falls through to being shown again.
    if (KeyableWindow* window = m_controller.window(); window && window->isVisible()) {
        window->hide();
        m_analytics.track(QStringLiteral("Chat Window Closed"));
        return;
    }
    if (bringWindowToFront())
        reportOpened();
}

void ChatWindowManager::showChatWindow() {
    if (bringWindowToFront())
        reportOpened();
}

bool ChatWindowManager::bringWindowToFront() {
    if (KeyableWindow* window = m_controller.window()) {
        // An existing window is raised without being placed again, so it keeps where the user
        // moved or resized it.
        bringToFront(window);
        return true;
    }
    // With no provider, or a null anchor, nothing opens and nothing is reported.
    QWidget* anchor = m_anchorProvider ? m_anchorProvider() : nullptr;
    if (!anchor)
        return false;
    m_controller.showWindow(anchor);
    return true;
}

void ChatWindowManager::reportOpened() {
    m_analytics.track(QStringLiteral("Chat Window Opened"));
    m_notifications.postChatWindowDidShow();
}

} // namespace wexo
