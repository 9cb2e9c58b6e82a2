#include "preferences/PreferencesWindowManager.h"

#include "core/AnalyticsManager.h"
#include "core/AppNotifications.h"
#include "preferences/PreferencesWindowController.h"

#include <utility>

namespace wexo {

namespace {

PreferencesWindowManager::AnchorProvider& anchorProvider() {
    static PreferencesWindowManager::AnchorProvider provider;
    return provider;
}

} // namespace

void PreferencesWindowManager::setAnchorProvider(AnchorProvider provider) {
    anchorProvider() = std::move(provider);
}

void PreferencesWindowManager::togglePreferencesWindow() {
    PreferencesWindowController& controller = PreferencesWindowController::shared();
    if (QWidget* window = controller.window()) {
        if (window->isVisible()) {
            window->hide();
            return;
        }
        window->show();
        window->raise();
        window->activateWindow();
    } else {
        QWidget* anchor = anchorProvider() ? anchorProvider()() : nullptr;
        if (!anchor)
            return;
        controller.makeWindow(*anchor);
    }
    AnalyticsManager::shared().track(QStringLiteral("Preferences Opened"));
    AppNotifications::shared().postPreferencesWindowDidShow();
}

} // namespace wexo
