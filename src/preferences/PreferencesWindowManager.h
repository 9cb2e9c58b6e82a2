#pragma once

#include <functional>

class QWidget;

namespace wexo {

class AnalyticsManager;
class AppNotifications;
class PreferencesWindowController;

// Shows and hides the preferences window. The window opens next to an anchor window (the bar's)
// that this library does not know: the application gives a provider of it.
// Main thread only.
class PreferencesWindowManager {
public:
    // The bar's window, or null while there is none.
    using AnchorProvider = std::function<QWidget*()>;

    // Shows controller's window; the usage events go to analytics and the posts to notifications.
    // All must outlive this.
    PreferencesWindowManager(PreferencesWindowController& controller, AnalyticsManager& analytics,
                             AppNotifications& notifications);

    void setAnchorProvider(AnchorProvider provider);

    // Hides a visible window; shows a hidden one where it was left; makes the window above the
    // anchor on first use (without an anchor nothing happens). Every showing sends
    // "Preferences Opened" and then posts preferencesWindowDidShow.
    void togglePreferencesWindow();

private:
    PreferencesWindowController& m_controller;
    AnalyticsManager& m_analytics;
    AppNotifications& m_notifications;
    AnchorProvider m_anchorProvider;
};

} // namespace wexo
