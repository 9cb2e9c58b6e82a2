#include "preferences/PreferencesWindowController.h"

#include "shortcuts/ShortcutManager.h"

namespace wexo {

PreferencesWindowController& PreferencesWindowController::shared() {
    static auto* controller = new PreferencesWindowController;
    return *controller;
}

QRect PreferencesWindowController::frameAbove(const QRect& anchorFrame) {
    const int width = PreferencesView::panelWidth;
    const int height = PreferencesView::panelHeight;
    return {anchorFrame.x() + anchorFrame.width() - width, anchorFrame.y() - anchorGap - height, width,
            height};
}

void PreferencesWindowController::makeWindow(const QWidget& anchor) {
    if (m_window)
        return;
    // An ordinary level: unlike the bar it does not stay above other windows.
    m_window = new PreferencesView(ShortcutManager::shared());
    m_window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    m_window->setGeometry(frameAbove(anchor.frameGeometry()));
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace wexo
