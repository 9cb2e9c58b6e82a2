#pragma once

#include "shortcuts/HotKeyBackend.h"
#include "shortcuts/X11Keyboard.h"

#include <QAbstractNativeEventFilter>

#include <memory>

namespace wexo {

// Global shortcuts on X11: a passive key grab on every root window for each NumLock/CapsLock
// variant of a combination, on Qt's own connection, and a native event filter that turns the
// grabbed key presses into pressed(). The key codes of every layout are looked up when grabbing,
// so grabs hold whichever layout is in use and are taken again whenever the mapping changes.
class X11HotKeyBackend : public HotKeyBackend, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Null when the application does not run on X11.
    static std::unique_ptr<X11HotKeyBackend> create();

    explicit X11HotKeyBackend(xcb_connection_t* connection);
    ~X11HotKeyBackend() override;

    QList<GrabStatus> setGrabs(const QList<HotKey>& hotKeys) override;
    std::optional<QString> keyCharacter(Qt::Key key) const override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Grab {
        KeyShortcut shortcut;
        xcb_keycode_t keycode;
        uint16_t modifiers;
    };

    // The key of the last grabbed press, for telling the X server's auto-repeat of a held key from
    // a new press: repeats come either as more presses while the key is down, or each right after
    // a release with the same time stamp.
    struct HeldKey {
        xcb_keycode_t keycode = 0;
        bool down = false;
        xcb_timestamp_t pressTime = 0;
        xcb_timestamp_t releaseTime = 0;
    };

    bool isAutoRepeat(const xcb_key_press_event_t* press);
    GrabStatus grab(const KeyShortcut& shortcut);
    void ungrab(const Grab& grab);
    QList<uint16_t> lockVariants() const;
    void keyboardLayoutChangedLater();
    void keyboardMappingChangedLater();
    void handleXkbEvent(const xcb_generic_event_t* event);

    xcb_connection_t* m_connection;
    std::unique_ptr<X11Keyboard> m_keyboard;
    QList<xcb_window_t> m_roots;
    QList<Grab> m_grabs;
    uint8_t m_xkbFirstEvent = 0;
    bool m_layoutRefreshPending = false;
    bool m_mappingRefreshPending = false;
    HeldKey m_held;
};

} // namespace wexo
