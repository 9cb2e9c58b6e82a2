#include "shortcuts/X11HotKeyBackend.h"

#include "shortcuts/ShortcutsLog.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>

// xcb/xkb.h names a member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace wexo {

namespace {

// The modifier bits of a key event's state, without the pointer buttons.
constexpr uint16_t keyboardModifierBits = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL |
                                          XCB_MOD_MASK_1 | XCB_MOD_MASK_2 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 |
                                          XCB_MOD_MASK_5;

} // namespace

std::unique_ptr<X11HotKeyBackend> X11HotKeyBackend::create() {
    xcb_connection_t* connection = X11Keyboard::qtConnection();
    return connection ? std::make_unique<X11HotKeyBackend>(connection) : nullptr;
}

X11HotKeyBackend::X11HotKeyBackend(xcb_connection_t* connection)
    : m_connection(connection)
    , m_keyboard(std::make_unique<X11Keyboard>(connection)) {
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem > 0; xcb_screen_next(&it))
        m_roots.append(it.data->root);
    // Qt asks for the XKB events on its connection; they tell of new keymaps and layout switches.
    if (const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(connection, &xcb_xkb_id);
        xkb && xkb->present)
        m_xkbFirstEvent = xkb->first_event;
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11HotKeyBackend::~X11HotKeyBackend() {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    setGrabs({});
}

std::optional<QString> X11HotKeyBackend::keyCharacter(Qt::Key key) const {
    // The snapshot is made again whenever the mapping or the layout in use changes.
    return m_keyboard->baseCharacter(key);
}

QList<GrabStatus> X11HotKeyBackend::setGrabs(const QList<HotKey>& hotKeys) {
    for (const Grab& grab : std::as_const(m_grabs))
        ungrab(grab);
    m_grabs.clear();
    QList<GrabStatus> statuses;
    for (const HotKey& hotKey : hotKeys)
        statuses.append(grab(hotKey.shortcut));
    xcb_flush(m_connection);
    return statuses;
}

QList<uint16_t> X11HotKeyBackend::lockVariants() const {
    QList<uint16_t> variants{0, XCB_MOD_MASK_LOCK};
    if (const uint16_t numLock = m_keyboard->numLockMask(); numLock != 0)
        variants << numLock << uint16_t(numLock | XCB_MOD_MASK_LOCK);
    return variants;
}

GrabStatus X11HotKeyBackend::grab(const KeyShortcut& shortcut) {
    const std::optional<uint16_t> modifiers = m_keyboard->modifierMask(shortcut.modifiers);
    if (!modifiers)
        return GrabStatus::NoSuchModifier;
    const QList<xcb_keycode_t> keycodes = m_keyboard->keycodes(shortcut.key);
    if (keycodes.isEmpty())
        return GrabStatus::NoSuchKey;

    // A combination that another client holds is refused with BadAccess; the grabs of the
    // variants that did succeed are released again so that nothing half-works.
    QList<xcb_void_cookie_t> cookies;
    QList<Grab> taken;
    for (const xcb_keycode_t keycode : keycodes) {
        for (const xcb_window_t root : std::as_const(m_roots)) {
            for (const uint16_t variant : lockVariants())
                cookies.append(xcb_grab_key_checked(m_connection, 1, root, *modifiers | variant, keycode,
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
        taken.append({shortcut, keycode, *modifiers});
    }
    bool refused = false;
    for (const xcb_void_cookie_t cookie : std::as_const(cookies)) {
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            refused = true;
            std::free(error);
        }
    }
    if (refused) {
        for (const Grab& grab : std::as_const(taken))
            ungrab(grab);
        return GrabStatus::HeldByOtherClient;
    }
    m_grabs.append(taken);
    return GrabStatus::Grabbed;
}

void X11HotKeyBackend::ungrab(const Grab& grab) {
    for (const xcb_window_t root : std::as_const(m_roots)) {
        for (const uint16_t variant : lockVariants())
            xcb_ungrab_key(m_connection, grab.keycode, root, grab.modifiers | variant);
    }
}

bool X11HotKeyBackend::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & ~0x80) {
    case XCB_KEY_PRESS: {
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
        // The grabs report owner events, so a press while one of our own windows has the focus
        // arrives at that window instead of the root: match on key and modifiers only.
        const uint16_t ignored = XCB_MOD_MASK_LOCK | m_keyboard->numLockMask();
        const uint16_t state = press->state & keyboardModifierBits & ~ignored;
        for (const Grab& grab : std::as_const(m_grabs)) {
            if (grab.keycode == press->detail && grab.modifiers == state) {
                // A press reported to a root window goes on to Qt, which has no window for it but
                // takes its time stamp as the user's last action: windows shown or activated for
                // the shortcut carry it, so focus-stealing prevention lets them take the focus.
                // A press reported to one of our own windows stops here, never typed into it.
                const bool toRoot = m_roots.contains(press->event);
                if (isAutoRepeat(press))
                    return !toRoot;
                // Handlers run as their own main-thread job, outside Qt's event dispatch.
                QMetaObject::invokeMethod(
                    this, [this, shortcut = grab.shortcut] { emit pressed(shortcut); }, Qt::QueuedConnection);
                return !toRoot;
            }
        }
        return false;
    }
    case XCB_KEY_RELEASE: {
        const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event);
        if (release->detail == m_held.keycode) {
            m_held.down = false;
            m_held.releaseTime = release->time;
        }
        return false;
    }
    case XCB_MAPPING_NOTIFY: {
        const auto* notify = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
        if (notify->request != XCB_MAPPING_POINTER)
            keyboardMappingChangedLater();
        return false;
    }
    default:
        if (m_xkbFirstEvent != 0 && event->response_type == m_xkbFirstEvent)
            handleXkbEvent(event);
        return false;
    }
}

void X11HotKeyBackend::handleXkbEvent(const xcb_generic_event_t* event) {
    // XKB puts its own event type in the byte after the response type. New keymaps also come as
    // core mapping notifications; a switch of the layout in use changes no key code, so the grabs
    // stay and only the keys' names change.
    const auto* xkb = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
    constexpr uint16_t groupParts = XCB_XKB_STATE_PART_GROUP_STATE | XCB_XKB_STATE_PART_GROUP_BASE |
                                    XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;
    if (xkb->xkbType == XCB_XKB_STATE_NOTIFY && (xkb->changed & groupParts))
        keyboardLayoutChangedLater();
}

bool X11HotKeyBackend::isAutoRepeat(const xcb_key_press_event_t* press) {
    // Longer than any keyboard's repeat delay; a release we never saw blocks a new press no longer.
    constexpr xcb_timestamp_t repeatWindowMs = 1000;
    const bool sameKey = press->detail == m_held.keycode;
    const bool repeat = sameKey && (m_held.down ? press->time - m_held.pressTime < repeatWindowMs
                                                : press->time == m_held.releaseTime);
    m_held.keycode = press->detail;
    m_held.down = true;
    m_held.pressTime = press->time;
    return repeat;
}

void X11HotKeyBackend::keyboardLayoutChangedLater() {
    // A switch comes as several state notifications (base, lock and effective group): the keys
    // are named afresh once.
    if (m_layoutRefreshPending)
        return;
    m_layoutRefreshPending = true;
    QTimer::singleShot(0, this, [this] {
        m_layoutRefreshPending = false;
        m_keyboard = std::make_unique<X11Keyboard>(m_connection);
        emit keyboardLayoutChanged();
    });
}

void X11HotKeyBackend::keyboardMappingChangedLater() {
    // A mapping change arrives as a burst of notifications; take the grabs again once.
    if (m_mappingRefreshPending)
        return;
    m_mappingRefreshPending = true;
    QTimer::singleShot(0, this, [this] {
        m_mappingRefreshPending = false;
        // The old grabs are released with the key codes they were taken with.
        for (const Grab& grab : std::as_const(m_grabs))
            ungrab(grab);
        m_grabs.clear();
        m_keyboard = std::make_unique<X11Keyboard>(m_connection);
        qCDebug(lcShortcuts) << "keyboard mapping changed";
        emit keyboardMappingChanged();
    });
}

} // namespace wexo
