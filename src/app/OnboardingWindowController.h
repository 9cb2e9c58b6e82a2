#pragma once

#include <QPointer>
#include <QWidget>

namespace wexo {

// Makes the onboarding window once and keeps it for the process's life. Main thread only.
class OnboardingWindowController {
public:
    static constexpr QSize windowSize{580, 500};

    static OnboardingWindowController& shared();

    // The window once made.
    QWidget* window() const { return m_window; }
    // The window, made on the first call: fixed size, centred in the primary screen's
    // available area, showing an OnboardingView of the shared AppState.
    QWidget* onboardingWindow();

    // Centres a window in the available area of its screen.
    static void center(QWidget* window);

private:
    OnboardingWindowController() = default;

    QPointer<QWidget> m_window;
};

} // namespace wexo
