#include "ChatWindowManager.h"

#include "ChatWindowController.h"
#include "KeyableWindow.h"
#include "auth/AuthClient.h"
#include "auth/TokenStore.h"
#include "core/AnalyticsManager.h"
#include "core/AppNotifications.h"
#include "ui/BringToFront.h"

namespace wexo {

ChatWindowManager& ChatWindowManager::shared() {
    static ChatWindowManager instance;
    return instance;
}

void ChatWindowManager::setAnchorProvider(AnchorProvider provider) {
    m_anchorProvider = std::move(provider);
}

void ChatWindowManager::toggleChatWindow() {
    if (!readKeychainValue(AuthClient::accessTokenKey))
        return;
    if (KeyableWindow* window = ChatWindowController::shared().window(); window && window->isVisible()) {
        window->hide();
        AnalyticsManager::shared().track(QStringLiteral("Chat Window Closed"));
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
    if (KeyableWindow* window = ChatWindowController::shared().window()) {
        bringToFront(window);
        return true;
    }
    QWidget* anchor = m_anchorProvider ? m_anchorProvider() : nullptr;
    if (!anchor)
        return false;
    ChatWindowController::shared().showWindow(anchor);
    return true;
}

void ChatWindowManager::reportOpened() {
    AnalyticsManager::shared().track(QStringLiteral("Chat Window Opened"));
    AppNotifications::shared().postChatWindowDidShow();
}

} // namespace wexo
