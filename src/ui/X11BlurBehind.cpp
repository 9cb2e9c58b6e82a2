/*
 * Follows whether an X11 compositor blurs behind windows, using Qt's own xcb connection. When that
 * connection exists, the constructor interns the announcement atom and installs the object as a
 * native event filter; it then calls refresh. refresh requires both a compositing manager owning
 * the default screen's _NET_WM_CM_Sn selection and the announcement among the root window's
 * properties, and emits availableChanged only when the answer changes. The filter answers property
 * changes of that atom by queuing another refresh. Without X11, no filter is installed and
 * availability stays false.
 */
#include "X11BlurBehind.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace wexo {

namespace {

// xcb replies are allocated with malloc, so each one is owned with std::free as its deleter.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_connection_t* connection() {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Each call is a round trip to the server. It yields XCB_ATOM_NONE when no reply comes.
xcb_atom_t atom(xcb_connection_t* c, const QByteArray& name) {
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The X screen Qt connected to (the one DISPLAY names) and its number.
std::pair<xcb_screen_t*, int> defaultScreen(xcb_connection_t* c) {
    int number = 0;
    char* host = nullptr;
    int display = 0;
    // With a null name, the display is read from DISPLAY, so ":0.1" gives screen 1. If parsing
    // fails, screen 0 is used.
    if (!xcb_parse_display(nullptr, &host, &display, &number))
        number = 0;
    std::free(host);
    int n = 0;
    // Walks the setup's screens up to the numbered one. If DISPLAY names a screen that is absent,
    // the screen is null and refresh reports no blur.
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem;
         xcb_screen_next(&it), ++n) {
        if (n == number)
            return {it.data, number};
    }
    return {nullptr, 0};
}

} // namespace

X11BlurBehind::X11BlurBehind() {
    if (xcb_connection_t* c = connection()) {
        // Interned once. Without a connection it keeps the header's 0.
        m_announcement = atom(c, "_KDE_NET_WM_BLUR_BEHIND_REGION");
        // Qt already selects property changes on the root window; they reach this filter.
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    refresh();
}

void X11BlurBehind::refresh() {
    bool available = false;
    if (xcb_connection_t* c = connection()) {
        const auto [screen, number] = defaultScreen(c);
        // Compositing: a manager holds the screen's _NET_WM_CM_Sn selection.
        const Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(
                c, xcb_get_selection_owner(c, atom(c, "_NET_WM_CM_S" + QByteArray::number(number))), nullptr),
            &std::free);
        if (screen && owner && owner->owner != XCB_WINDOW_NONE) {
            const Reply<xcb_list_properties_reply_t> properties(
                xcb_list_properties_reply(c, xcb_list_properties(c, screen->root), nullptr), &std::free);
            const xcb_atom_t* atoms = properties ? xcb_list_properties_atoms(properties.get()) : nullptr;
            const int count = properties ? xcb_list_properties_atoms_length(properties.get()) : 0;
            // With no properties reply, the range is empty and find returns its end, so the result
            // stays false.
            available = std::find(atoms, atoms + count, m_announcement) != atoms + count;
        }
    }
    // Since m_available starts false, the constructor's refresh emits only when blur is already
    // available.
    if (available != m_available) {
        m_available = available;
        emit availableChanged(available);
    }
}

bool X11BlurBehind::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Masking off the high bit also counts events delivered by SendEvent. The window is not
    // checked, so a change of this atom on any window seen here triggers a refresh.
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
        reinterpret_cast<const xcb_property_notify_event_t*>(event)->atom == m_announcement)
        // Queued: the filter runs inside Qt's event dispatch, where round trips are unwelcome.
        QMetaObject::invokeMethod(this, &X11BlurBehind::refresh, Qt::QueuedConnection);
    // Always false, so Qt still handles every event itself.
    return false;
}

} // namespace wexo
