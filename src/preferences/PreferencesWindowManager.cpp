#include "preferences/PreferencesWindowManager.h"

#include "core/AnalyticsManager.h"
#include "core/AppNotifications.h"
#include "preferences/PreferencesWindowController.h"
#include "ui/BringToFront.h"

#include <utility>

namespace wexo {

PreferencesWindowManager& PreferencesWindowManager::shared() {
    static PreferencesWindowManager instance;
    return instance;
}

void PreferencesWindowManager::setAnchorProvider(AnchorProvider provider) {
    m_anchorProvider = std::move(provider);
}

void PreferencesWindowManager::togglePreferencesWindow() {
    PreferencesWindowController& controller = PreferencesWindowController::shared();
    if (QWidget* window = controller.window()) {
        if (window->isVisible()) {
            window->hide();
            return;
        }
        bringToFront(window);
    } else {
        QWidget* anchor = m_anchorProvider ? m_anchorProvider() : nullptr;
        if (!anchor)
            return;
        controller.makeWindow(*anchor);
    }
    AnalyticsManager::shared().track(QStringLiteral("Preferences Opened"));
    AppNotifications::shared().postPreferencesWindowDidShow();
}

} // namespace wexo
