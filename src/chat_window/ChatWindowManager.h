#pragma once

#include <functional>

class QWidget;

namespace wexo {

class AnalyticsManager;
class AppNotifications;
class ChatWindowController;
class SessionService;

// The entry points that show and toggle the chat window. Opening reports "Chat Window Opened" and
// then posts chatWindowDidShow; hiding by toggle reports "Chat Window Closed". The first opening
// needs the floating bar's window as anchor, which the application provides.
class ChatWindowManager {
public:
    // The bar's window, or null while there is none.
    using AnchorProvider = std::function<QWidget*()>;

    // Shows controller's window; the toggle asks session whether someone is signed in; the usage
    // events go to analytics and the posts to notifications. All must outlive this.
    ChatWindowManager(ChatWindowController& controller, const SessionService& session,
                      AnalyticsManager& analytics, AppNotifications& notifications);

    // Where the first opening places the window; set once the anchor's owner exists.
    void setAnchorProvider(AnchorProvider provider);

    // Signed in only: hides a visible window, shows a hidden one, or makes it next to the bar.
    void toggleChatWindow();
    // Shows the window, or makes it next to the bar, and brings it to the front.
    void showChatWindow();

private:
    // False when the window does not exist yet and there is no anchor to make it next to.
    bool bringWindowToFront();
    void reportOpened();

    ChatWindowController& m_controller;
    const SessionService& m_session;
    AnalyticsManager& m_analytics;
    AppNotifications& m_notifications;
    AnchorProvider m_anchorProvider;
};

} // namespace wexo
