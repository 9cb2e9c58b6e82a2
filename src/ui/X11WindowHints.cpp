/*
 * Implements WindowHints for X11 by writing EWMH and KDE properties onto a widget's top-level
 * native window through Qt's xcb connection. Blur availability is taken from an X11BlurBehind
 * member, whose signal is forwarded. Each request first fetches the connection and does nothing
 * without it; grabKeyboard then returns false. The property writers flush right away, so their
 * requests reach the server without waiting for Qt's next flush.
 */
#include "X11WindowHints.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace wexo {

namespace {

xcb_connection_t* connection() {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The atom is looked up with a server round trip on each call. It yields XCB_ATOM_NONE when no
// reply comes.
xcb_atom_t atom(xcb_connection_t* c, const QByteArray& name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData());
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t nativeWindow(QWidget* window) {
    // winId on the top-level widget creates its native window if it has none yet.
    return xcb_window_t(window->window()->winId());
}

// Adds states to _NET_WM_STATE before the window is mapped (the window manager reads them then and
// keeps the property afterwards); states already there stay.
void addStates(xcb_connection_t* c, xcb_window_t id, std::initializer_list<const char*> names) {
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    // The read stops at 64 32-bit units, so at most 64 existing states are compared.
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> current(
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 64), nullptr),
        &std::free);
    const auto* atoms =
        current ? static_cast<const xcb_atom_t*>(xcb_get_property_value(current.get())) : nullptr;
    // The value length is in bytes, so dividing by 4 gives the atom count. A missing property has
    // format 0 and counts as empty.
    const int count = current && current->format == 32 ? xcb_get_property_value_length(current.get()) / 4 : 0;
    for (const char* name : names) {
        const xcb_atom_t added = atom(c, name);
        // Each name is compared only with the states read before the loop.
        if (std::find(atoms, atoms + count, added) == atoms + count)
            xcb_change_property(c, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &added);
    }
}

} // namespace

X11WindowHints::X11WindowHints() {
    // Forwards the member's changes, so listeners of WindowHints hear whenever the X11 check
    // changes its answer.
    connect(&m_blurBehind, &X11BlurBehind::availableChanged, this, &WindowHints::blurBehindAvailableChanged);
}

void X11WindowHints::setOnAllDesktops(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c)
        return;
    const xcb_window_t id = nativeWindow(window);
    // Under EWMH, 0xFFFFFFFF on _NET_WM_DESKTOP means all desktops.
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &allDesktops);
    addStates(c, id, {"_NET_WM_STATE_STICKY"});
    xcb_flush(c);
}

void X11WindowHints::setSkipTaskbar(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c)
        return;
    addStates(c, nativeWindow(window), {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
    xcb_flush(c);
}

void X11WindowHints::setBlurBehind(QWidget* window, bool enabled) {
    xcb_connection_t* c = connection();
    if (!c)
        return;
    const xcb_window_t id = nativeWindow(window);
    const xcb_atom_t region = atom(c, "_KDE_NET_WM_BLUR_BEHIND_REGION");
    // An empty region stands for the whole window.
    if (enabled)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, region, XCB_ATOM_CARDINAL, 32, 0, nullptr);
    else
        xcb_delete_property(c, id, region);
    xcb_flush(c);
}

bool X11WindowHints::grabKeyboard(QWidget* window) {
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    // owner_events set to 1 keeps reporting key events to this client's own windows as usual.
    // Async modes keep the devices processing events during the grab.
    const auto cookie = xcb_grab_keyboard(c, 1, nativeWindow(window), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                          XCB_GRAB_MODE_ASYNC);
    const std::unique_ptr<xcb_grab_keyboard_reply_t, decltype(&std::free)> reply(
        xcb_grab_keyboard_reply(c, cookie, nullptr), &std::free);
    // A missing reply, such as after an error, counts as a failed grab.
    return reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
}

} // namespace wexo
