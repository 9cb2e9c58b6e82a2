/*
 * Creates the onboarding window on the first request and keeps it until the controller is
 * destroyed. The window is a frameless, translucent top-level widget holding an OnboardingView,
 * and it is placed in the middle of the primary screen's available area. The view's three signals
 * are turned into analytics events.
 */
#include "app/OnboardingWindowController.h"

#include "app/AppState.h"
#include "app/OnboardingView.h"
#include "core/AnalyticsManager.h"
#include "ui/WindowHints.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace wexo {

namespace {

QScreen* mainScreen() {
    if (QScreen* primary = QGuiApplication::primaryScreen())
        return primary;
    const QList<QScreen*> screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

// Example: for an area at (0,0) sized 1920×1080 and a 580×500 window, the top-left is (670,290).
QPoint centredIn(const QRect& area, QSize size) {
    return area.topLeft() + QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2);
}

// The frameless, translucent window; shown on every desktop each time it is mapped.
class OnboardingWindow : public QWidget {
public:
    explicit OnboardingWindow(WindowHints& windowHints)
        : m_windowHints(windowHints) {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        setAttribute(Qt::WA_TranslucentBackground);
        setWindowTitle(QStringLiteral("Wexo"));
    }

protected:
    // The hint is set on every show, before the base handler runs.
    void showEvent(QShowEvent* event) override {
        m_windowHints.setOnAllDesktops(this);
        QWidget::showEvent(event);
    }

private:
    WindowHints& m_windowHints;
};

} // namespace

OnboardingWindowController::OnboardingWindowController(WindowHints& windowHints, AnalyticsManager& analytics)
    : m_windowHints(windowHints)
    , m_analytics(analytics) {}

// m_window is a QPointer, so a window already destroyed elsewhere leaves null here and nothing is
// deleted twice.
OnboardingWindowController::~OnboardingWindowController() {
    delete m_window;
}

// Once the window exists it is returned as it is, and the appState given later is not used.
QWidget* OnboardingWindowController::onboardingWindow(AppState& appState) {
    if (m_window)
        return m_window;
    auto* window = new OnboardingWindow(m_windowHints);
    window->setFixedSize(windowSize);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new OnboardingView(appState);
    AnalyticsManager* analytics = &m_analytics;
    // The view is the connections' context, so they end with it; the lambdas hold only the
    // analytics pointer.
    QObject::connect(view, &OnboardingView::onboardingStarted, view,
                     [analytics] { analytics->track(QStringLiteral("Onboarding Started")); });
    // This event is sent when the request is made, before any answer arrives.
    QObject::connect(view, &OnboardingView::permissionRequested, view, [analytics] {
        analytics->track(QStringLiteral("Permission Granted"),
                         {{QStringLiteral("permission"), QStringLiteral("screen_capture")}});
    });
    QObject::connect(view, &OnboardingView::onboardingCompleted, view,
                     [analytics] { analytics->track(QStringLiteral("Onboarding Completed")); });
    layout->addWidget(view);
    // With no screen at all there is nothing to centre on: Qt places it at the origin.
    if (QScreen* screen = mainScreen()) {
        window->setScreen(screen);
        window->move(centredIn(screen->availableGeometry(), windowSize));
    }
    m_window = window;
    return window;
}

void OnboardingWindowController::center(QWidget* window) {
    // Uses the frame geometry's size, so a window frame is counted in the centring.
    QScreen* screen = window->screen() ? window->screen() : mainScreen();
    if (!screen)
        return;
    window->move(centredIn(screen->availableGeometry(), window->frameGeometry().size()));
}

} // namespace wexo
