/*
 * Toggles the preferences window through the controller: it hides a visible window, raises a
 * hidden one, or has the controller create one above the anchor that the provider returns.
 */
#include "preferences/PreferencesWindowManager.h"

#include "core/AnalyticsManager.h"
#include "core/AppNotifications.h"
#include "preferences/PreferencesWindowController.h"
#include "ui/BringToFront.h"

#include <utility>

namespace wexo {

PreferencesWindowManager::PreferencesWindowManager(PreferencesWindowController& controller,
                                                   AnalyticsManager& analytics,
                                                   AppNotifications& notifications)
    : m_controller(controller)
    , m_analytics(analytics)
    , m_notifications(notifications) {}

void PreferencesWindowManager::setAnchorProvider(AnchorProvider provider) {
    m_anchorProvider = std::move(provider);
}

// The analytics event and the notification follow both paths that show the window. They are not
// sent on hiding or when no anchor is available.
void PreferencesWindowManager::togglePreferencesWindow() {
    if (QWidget* window = m_controller.window()) {
        if (window->isVisible()) {
            window->hide();
            return;
        }
        bringToFront(window);
    } else {
        QWidget* anchor = m_anchorProvider ? m_anchorProvider() : nullptr;
        if (!anchor)
            return;
        m_controller.makeWindow(*anchor);
    }
    m_analytics.track(QStringLiteral("Preferences Opened"));
    m_notifications.postPreferencesWindowDidShow();
}

} // namespace wexo
