#pragma once

#include <QRect>

#include <memory>

class QWidget;

namespace wexo {

class KeyableWindow;
class ScreenshotChatViewModel;
class WindowHints;

// The owner of the chat window: makes it once, next to an anchor window, and places it. The window
// lives as long as its owner; it is only hidden and shown afterwards.
class ChatWindowController {
public:
    static constexpr int windowWidth = 500;
    static constexpr int windowHeight = 900;
    // Between the anchor's top edge and the window's bottom edge.
    static constexpr int anchorGap = 40;

    // The window is made with windowHints and shows viewModel; windowHints must outlive this.
    ChatWindowController(WindowHints& windowHints, std::unique_ptr<ScreenshotChatViewModel> viewModel);
    ~ChatWindowController();
    ChatWindowController(const ChatWindowController&) = delete;
    ChatWindowController& operator=(const ChatWindowController&) = delete;

    // The chat window once made, else null.
    KeyableWindow* window() const { return m_window; }

    // Places the window 40 above the anchor, right edges aligned, making it on first use, and
    // brings it to the front when it was not visible.
    void showWindow(QWidget* anchor);

    // The window's frame for an anchor's frame. When it would leave the screen area the anchor is on,
    // it is made lower (down to the content's minimum height, keeping the gap above the anchor) and
    // then moved into that area, so that the whole window, its header first, stays reachable.
    static QRect frameFor(const QRect& anchorFrame, const QRect& availableArea);

private:
    WindowHints& m_windowHints;
    std::unique_ptr<ScreenshotChatViewModel> m_viewModel;
    KeyableWindow* m_window = nullptr;
};

} // namespace wexo
