#pragma once

#include <functional>

class QWidget;

namespace wexo {

// Shows and hides the preferences window. The window opens next to an anchor window (the bar's)
// that this library does not know: the application gives a provider of it at start-up.
// Main thread only.
class PreferencesWindowManager {
public:
    using AnchorProvider = std::function<QWidget*()>;

    static void setAnchorProvider(AnchorProvider provider);

    // Hides a visible window; shows a hidden one where it was left; makes the window above the
    // anchor on first use (without an anchor nothing happens). Every showing sends
    // "Preferences Opened" and then posts preferencesWindowDidShow.
    static void togglePreferencesWindow();

    PreferencesWindowManager() = delete;
};

} // namespace wexo
