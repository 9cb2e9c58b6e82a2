#pragma once

#include <xcb/xcb.h>

#include <cstdint>

// A second X11 client in the test process, on its own connection: holds key grabs and owns
// a focused window the way another program would.
class OtherX11Client {
public:
    // Xvfb's default keyboard map puts Super_L on mod4 and Alt_L on mod1.
    static constexpr uint16_t super = XCB_MOD_MASK_4;
    static constexpr uint16_t alt = XCB_MOD_MASK_1;
    static constexpr uint16_t shift = XCB_MOD_MASK_SHIFT;

    OtherX11Client();
    ~OtherX11Client();
    OtherX11Client(const OtherX11Client&) = delete;
    OtherX11Client& operator=(const OtherX11Client&) = delete;

    bool isConnected() const;
    // Grabs the key producing `keysym` with exactly `modifiers` on the root window; false
    // when the server refuses.
    bool grabKey(xcb_keysym_t keysym, uint16_t modifiers);
    // Maps a window of this client and gives it the input focus.
    xcb_window_t showFocusedWindow();
    xcb_window_t inputFocus() const;

private:
    xcb_connection_t* m_connection;
    xcb_screen_t* m_screen = nullptr;
};
