#pragma once

#include "platform/Platform.h"
#include "shortcuts/ShortcutManager.h"
#include "shortcuts/ShortcutRegistry.h"

#include <QObject>
#include <QSettings>

#include <memory>

namespace wexo {

// The application's long-lived services over the platform of one session, made once at start-up,
// and the window owners handed what they make their windows with. The chat and the preferences
// windows never show together: showing one hides the other. Main thread only.
class AppServices {
public:
    // settings: where the shortcut bindings live (the application's settings in the application).
    explicit AppServices(SessionKind session,
                         std::unique_ptr<QSettings> settings =
                             std::make_unique<QSettings>(QStringLiteral("Wexo"), QStringLiteral("Wexo")));

    Platform& platform() { return m_platform; }
    ShortcutRegistry& shortcutRegistry() { return m_shortcutRegistry; }
    ShortcutManager& shortcutManager() { return m_shortcutManager; }

private:
    Platform m_platform;
    ShortcutRegistry m_shortcutRegistry;
    // Applies the default bindings on the first start.
    ShortcutManager m_shortcutManager;
    // The context of the connections between windows made here.
    QObject m_wiring;
};

} // namespace wexo
