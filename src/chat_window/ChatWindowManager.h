#pragma once

#include <functional>

class QWidget;

namespace wexo {

class SessionService;

// The entry points that show and toggle the chat window. Opening reports "Chat Window Opened" and
// then posts chatWindowDidShow; hiding by toggle reports "Chat Window Closed". The first opening
// needs the floating bar's window as anchor, which the application provides.
class ChatWindowManager {
public:
    // The bar's window, or null while there is none.
    using AnchorProvider = std::function<QWidget*()>;

    static ChatWindowManager& shared();

    void setAnchorProvider(AnchorProvider provider);
    // Where the toggle learns whether someone is signed in; without one, nobody is.
    void setSession(const SessionService* session);

    // Signed in only: hides a visible window, shows a hidden one, or makes it next to the bar.
    void toggleChatWindow();
    // Shows the window, or makes it next to the bar, and brings it to the front.
    void showChatWindow();

private:
    ChatWindowManager() = default;

    // False when the window does not exist yet and there is no anchor to make it next to.
    bool bringWindowToFront();
    void reportOpened();

    AnchorProvider m_anchorProvider;
    const SessionService* m_session = nullptr;
};

} // namespace wexo
