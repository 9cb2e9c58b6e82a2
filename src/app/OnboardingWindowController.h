#pragma once

#include <QPointer>
#include <QWidget>

namespace wexo {

class AnalyticsManager;
class AppState;
class WindowHints;

// Makes the onboarding window once and keeps it while this lives. Main thread only.
class OnboardingWindowController {
public:
    static constexpr QSize windowSize{580, 500};

    // The window is made with windowHints; the onboarding's usage events go to analytics. Both
    // must outlive this.
    OnboardingWindowController(WindowHints& windowHints, AnalyticsManager& analytics);
    ~OnboardingWindowController();
    OnboardingWindowController(const OnboardingWindowController&) = delete;
    OnboardingWindowController& operator=(const OnboardingWindowController&) = delete;

    // The window once made.
    QWidget* window() const { return m_window; }
    // The window, made on the first call: fixed size, centred in the primary screen's
    // available area, showing an OnboardingView of appState.
    QWidget* onboardingWindow(AppState& appState);

    // Centres a window in the available area of its screen.
    static void center(QWidget* window);

private:
    WindowHints& m_windowHints;
    AnalyticsManager& m_analytics;
    QPointer<QWidget> m_window;
};

} // namespace wexo
