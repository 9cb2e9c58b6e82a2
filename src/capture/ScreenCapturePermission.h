#pragma once

namespace wexo {

// Whether this process may read the screen's pixels.
class ScreenCapturePermission {
public:
    virtual ~ScreenCapturePermission() = default;

    // Allowed now, asking nobody.
    virtual bool isGranted() const = 0;
    // Asks the user where the platform has a consent dialog; returns whether it is allowed now.
    virtual bool request() = 0;

    // The platform's permission. Any X11 client may read the screen, so on X11 it is always granted.
    static ScreenCapturePermission& shared();
    // Puts permission in place of the platform's (tests); nullptr restores the platform's.
    static void setShared(ScreenCapturePermission* permission);
};

} // namespace wexo
