/*
 * Creates the preferences window on first request and places it relative to an anchor window.
 * frameFor computes the geometry from the anchor's frame and the available screen area. makeWindow
 * builds the view, connects the home view's logout and quit requests, sets the geometry and brings
 * the window forward. m_window is a QPointer, so it becomes null if the view is deleted elsewhere,
 * and makeWindow then builds a new one.
 */
#include "preferences/PreferencesWindowController.h"

#include "auth/AuthClient.h"
#include "core/AppNotifications.h"
#include "preferences/PreferencesHomeView.h"
#include "ui/BringToFront.h"

#include <QCoreApplication>
#include <QScreen>

#include <algorithm>

namespace wexo {

PreferencesWindowController::PreferencesWindowController(ShortcutManager& shortcutManager,
                                                         StartAtLogin& startAtLogin, WindowHints& windowHints,
                                                         AppNotifications& notifications)
    : m_shortcutManager(shortcutManager)
    , m_startAtLogin(startAtLogin)
    , m_windowHints(windowHints)
    , m_notifications(notifications) {}

PreferencesWindowController::~PreferencesWindowController() {
    delete m_window;
}

// Example: an anchor at (100, 800) sized 600×40 gives x = 100 + 600 − 280 = 420 and y = 800 − 40 −
// 446 = 314. In a 1920×1080 area both values are kept. An anchor at y = 0 gives y = −486, which is
// clamped to 0.
QRect PreferencesWindowController::frameFor(const QRect& anchorFrame, const QRect& availableArea) {
    const int width = PreferencesView::panelWidth;
    const int height = PreferencesView::panelHeight;
    QRect frame(anchorFrame.x() + anchorFrame.width() - width, anchorFrame.y() - anchorGap - height, width,
                height);
    if (availableArea.isEmpty())
        return frame;
    // When the area is smaller than the window, its top left corner stays inside.
    frame.moveLeft(std::max(availableArea.left(), std::min(frame.left(), availableArea.right() + 1 - width)));
    frame.moveTop(std::max(availableArea.top(), std::min(frame.top(), availableArea.bottom() + 1 - height)));
    return frame;
}

void PreferencesWindowController::makeWindow(const QWidget& anchor) {
    if (m_window)
        return;
    // An ordinary level: unlike the bar it does not stay above other windows.
    m_window = new PreferencesView(m_shortcutManager, m_startAtLogin, m_windowHints);
    m_window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // The raw pointer is captured so that the lambda hides the window it was made for.
    PreferencesView* window = m_window;
    QObject::connect(window->homeView(), &PreferencesHomeView::logoutRequested, window, [this, window] {
        // Signs out, posts the change, and only then hides the window.
        AuthClient().signOut();
        m_notifications.postAuthStatusChanged();
        window->hide();
    });
    QObject::connect(window->homeView(), &PreferencesHomeView::quitRequested, qApp, &QCoreApplication::quit);
    const QScreen* screen = anchor.screen();
    // A widget without a screen gives an empty area, so frameFor leaves the frame unclamped.
    m_window->setGeometry(frameFor(anchor.frameGeometry(), screen ? screen->availableGeometry() : QRect()));
    bringToFront(m_window);
}

} // namespace wexo
