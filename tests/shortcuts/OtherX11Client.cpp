/*
 * Gives the tests a second X client on its own connection, through which they take key grabs and
 * the input focus as another program would, so the code under test meets a competing client. The
 * constructor connects to the default display and keeps its first screen, whose root and visual
 * grabKey and showFocusedWindow use. grabKey, showFocusedWindow and inputFocus each wait for a
 * server reply, so their effect is in place when they return.
 */
#include "OtherX11Client.h"

#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>

OtherX11Client::OtherX11Client()
    : m_connection(xcb_connect(nullptr, nullptr)) {
    // m_screen stays null on a failed connection and later methods dereference it unchecked, so
    // callers test isConnected first.
    if (isConnected())
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
}

OtherX11Client::~OtherX11Client() {
    xcb_disconnect(m_connection);
}

bool OtherX11Client::isConnected() const {
    return xcb_connection_has_error(m_connection) == 0;
}

bool OtherX11Client::grabKey(xcb_keysym_t keysym, uint16_t modifiers) {
    // The keysym is looked up in the current keyboard map; the returned keycode list is malloc'd
    // and ends in XCB_NO_SYMBOL, so an empty list means no key produces it and only the first
    // keycode is grabbed.
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(m_connection);
    const std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(
        xcb_key_symbols_get_keycode(symbols, keysym), &std::free);
    xcb_key_symbols_free(symbols);
    if (!codes || *codes == XCB_NO_SYMBOL)
        return false;
    // The checked request makes a refused grab come back as an error here instead of as an
    // asynchronous event.
    xcb_generic_error_t* error = xcb_request_check(
        m_connection, xcb_grab_key_checked(m_connection, 1, m_screen->root, modifiers, *codes,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    // After the free only whether an error came back is used.
    std::free(error);
    return error == nullptr;
}

xcb_window_t OtherX11Client::showFocusedWindow() {
    const xcb_window_t window = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_screen->root, 0, 0, 200, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual, 0, nullptr);
    xcb_map_window(m_connection, window);
    xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    // The focus round trip ensures the map and focus requests are processed before returning.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    return window;
}

xcb_window_t OtherX11Client::inputFocus() const {
    const std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> reply(
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr), &std::free);
    // XCB_NONE when no reply arrives.
    return reply ? reply->focus : XCB_NONE;
}
