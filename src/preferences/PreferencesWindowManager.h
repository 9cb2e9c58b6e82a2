#pragma once

#include <functional>

class QWidget;

namespace wexo {

// Shows and hides the preferences window. The window opens next to an anchor window (the bar's)
// that this library does not know: the application gives a provider of it at start-up.
// Main thread only.
class PreferencesWindowManager {
public:
    // The bar's window, or null while there is none.
    using AnchorProvider = std::function<QWidget*()>;

    static PreferencesWindowManager& shared();

    void setAnchorProvider(AnchorProvider provider);

    // Hides a visible window; shows a hidden one where it was left; makes the window above the
    // anchor on first use (without an anchor nothing happens). Every showing sends
    // "Preferences Opened" and then posts preferencesWindowDidShow.
    void togglePreferencesWindow();

private:
    PreferencesWindowManager() = default;

    AnchorProvider m_anchorProvider;
};

} // namespace wexo
