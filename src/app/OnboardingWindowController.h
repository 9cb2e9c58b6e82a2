#pragma once

#include <QPointer>
#include <QWidget>

namespace wexo {

class AppState;
class WindowHints;

// Makes the onboarding window once and keeps it for the process's life. Main thread only.
class OnboardingWindowController {
public:
    static constexpr QSize windowSize{580, 500};

    static OnboardingWindowController& shared();

    // What the window is made with; set at start-up, before the first onboardingWindow().
    void setWindowHints(WindowHints& windowHints) { m_windowHints = &windowHints; }

    // The window once made.
    QWidget* window() const { return m_window; }
    // The window, made on the first call: fixed size, centred in the primary screen's
    // available area, showing an OnboardingView of appState.
    QWidget* onboardingWindow(AppState& appState);

    // Centres a window in the available area of its screen.
    static void center(QWidget* window);

private:
    OnboardingWindowController() = default;

    WindowHints* m_windowHints = nullptr;
    QPointer<QWidget> m_window;
};

} // namespace wexo
