#include "bar/BarWindowManager.h"

#include "bar/BarButtonsView.h"
#include "chat_window/ChatWindowManager.h"
#include "core/AppNotifications.h"
#include "preferences/PreferencesWindowManager.h"
#include "shortcuts/ShortcutManager.h"
#include "shortcuts/ShortcutName.h"
#include "shortcuts/ShortcutRow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace wexo {

BarWindowManager::BarWindowManager(ShortcutManager& shortcutManager, WindowHints& windowHints,
                                   ChatWindowManager& chat, PreferencesWindowManager& preferences,
                                   AppNotifications& notifications)
    : m_shortcutManager(shortcutManager)
    , m_windowHints(windowHints)
    , m_chat(chat)
    , m_preferences(preferences)
    , m_notifications(notifications) {}

BarWindowManager::~BarWindowManager() {
    delete m_window;
}

int BarWindowManager::barWidth(const QString& areaText, const QString& screenText) {
    const auto area = ShortcutRow::characters(areaText).size();
    const auto screen = ShortcutRow::characters(screenText).size();
    const auto longer = std::max(area, screen);
    const auto shorter = std::min(area, screen);
    if (longer == 2 && shorter == 2)
        return 360;
    if (longer == 3 && (shorter == 2 || shorter == 3))
        return 400;
    if (longer == 4 && (shorter == 2 || shorter == 3))
        return 420;
    return 440;
}

QRect BarWindowManager::barFrame(const QRect& availableArea, int width) {
    return {availableArea.x() + availableArea.width() - width - screenMargin,
            availableArea.y() + availableArea.height() - BarView::barHeight - screenMargin, width,
            BarView::barHeight};
}

BarView* BarWindowManager::barWindow() {
    if (m_window)
        return m_window;
    ShortcutManager& manager = m_shortcutManager;
    const int width = barWidth(manager.text(ShortcutName::areaShortcut(), BarButtonsView::noShortcutText),
                               manager.text(ShortcutName::screenShortcut(), BarButtonsView::noShortcutText));
    m_window = new BarView(manager, width, m_windowHints);
    // The capture buttons go through the notifications as their shortcuts do; the other two
    // toggle their windows.
    BarButtonsView* buttons = m_window->buttonsView();
    QObject::connect(buttons, &BarButtonsView::areaCaptureRequested, &m_notifications,
                     &AppNotifications::postTriggerAreaCapture);
    QObject::connect(buttons, &BarButtonsView::screenCaptureRequested, &m_notifications,
                     &AppNotifications::postTriggerScreenCaptureAndSave);
    QObject::connect(buttons, &BarButtonsView::chatToggleRequested, buttons,
                     [this] { m_chat.toggleChatWindow(); });
    QObject::connect(buttons, &BarButtonsView::preferencesToggleRequested, buttons,
                     [this] { m_preferences.togglePreferencesWindow(); });
    // A utility window above ordinary windows that clicks never give the keyboard focus, so the
    // window the user works in keeps it; the size never changes.
    m_window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::WindowDoesNotAcceptFocus);
    m_window->setFixedSize(width, BarView::barHeight);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().first();
    // Without any screen the window system places the bar when one appears.
    if (screen)
        m_window->move(barFrame(screen->availableGeometry(), width).topLeft());
    // A bar left on an unplugged monitor would be out of reach; Qt has moved the window to another
    // screen by the time the removal has been handled, but not its position.
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, m_window,
                     [this] { QTimer::singleShot(0, m_window, [this] { keepOnScreen(); }); });
    return m_window;
}

void BarWindowManager::keepOnScreen() {
    if (!m_window || QGuiApplication::screenAt(m_window->frameGeometry().center()))
        return;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        m_window->move(barFrame(primary->availableGeometry(), m_window->width()).topLeft());
}

} // namespace wexo
