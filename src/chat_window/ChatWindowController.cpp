/*
 * Creates, places and reshows the single chat window. frameFor turns an anchor frame into a window
 * frame: it first shortens the window, keeping its bottom edge, and then shifts it into the
 * screen's available area. showWindow calls frameFor on every call. On the first call it also
 * moves the view model into a new view, so later calls only reposition the window they made. The
 * destructor deletes that window.
 */
#include "ChatWindowController.h"

#include "KeyableWindow.h"
#include "ScreenshotChatView.h"
#include "conversation/ScreenshotChatViewModel.h"
#include "ui/BringToFront.h"

#include <QScreen>

namespace wexo {

ChatWindowController::ChatWindowController(WindowHints& windowHints,
                                           std::unique_ptr<ScreenshotChatViewModel> viewModel)
    : m_windowHints(windowHints)
    , m_viewModel(std::move(viewModel)) {}

ChatWindowController::~ChatWindowController() {
    // The layout made the chat view a child of the window, so this also deletes the view.
    delete m_window;
}

QRect ChatWindowController::frameFor(const QRect& anchorFrame, const QRect& availableArea) {
    // Right edges aligned, bottom edge anchorGap above the anchor; e.g. an anchor at x 1000, y
    // 800, width 300 gives x 800, y -140, 500 by 900.
    QRect frame(anchorFrame.x() + anchorFrame.width() - windowWidth,
                anchorFrame.y() - anchorGap - windowHeight, windowWidth, windowHeight);
    // An anchor with no screen gives an empty area, and the frame is used as computed.
    if (availableArea.isEmpty())
        return frame;
    const int minimumHeight = ScreenshotChatView::minimumHeight;
    if (frame.top() < availableArea.top())
        frame.setTop(std::min(availableArea.top(), frame.bottom() + 1 - minimumHeight));
    frame.setWidth(
        std::min(frame.width(), std::max(availableArea.width(), ScreenshotChatView::minimumWidth)));
    frame.setHeight(std::min(frame.height(), std::max(availableArea.height(), minimumHeight)));
    // Into the area; when the window is larger than the area, its top left corner stays inside.
    frame.moveLeft(
        std::max(availableArea.left(), std::min(frame.left(), availableArea.right() + 1 - frame.width())));
    frame.moveTop(
        std::max(availableArea.top(), std::min(frame.top(), availableArea.bottom() + 1 - frame.height())));
    return frame;
}

void ChatWindowController::showWindow(QWidget* anchor) {
    const QRect anchorFrame = anchor->frameGeometry();
    const QScreen* screen = anchor->screen();
    // A null screen passes an empty area, which frameFor leaves unclamped.
    const QRect frame = frameFor(anchorFrame, screen ? screen->availableGeometry() : QRect());

    if (m_window) {
        m_window->setGeometry(frame);
        // An existing window is only moved; it is raised only when it was hidden.
        if (!m_window->isVisible())
            bringToFront(m_window);
        return;
    }
    auto* window = new KeyableWindow(m_windowHints);
    // m_viewModel is emptied here, which is why this branch must run only once.
    auto* view = new ScreenshotChatView(std::move(m_viewModel));
    view->setWindowHints(&m_windowHints);
    QObject::connect(view, &ScreenshotChatView::minimizeRequested, window, &QWidget::hide);
    window->setContentView(view);
    window->setGeometry(frame);
    bringToFront(window);
    m_window = window;
}

} // namespace wexo
