/*
 * Picks the process-wide permission: one installed through setShared(), which is not owned and
 * must outlive its use, or else a built-in default.
 */
#include "ScreenCapturePermission.h"

namespace wexo {

namespace {

class X11ScreenCapturePermission : public ScreenCapturePermission {
public:
    bool isGranted() const override { return true; }
    bool request() override { return true; }
};

ScreenCapturePermission* installed = nullptr;

} // namespace

ScreenCapturePermission& ScreenCapturePermission::shared() {
    static X11ScreenCapturePermission platform;
    // A null installed pointer, including one from setShared(nullptr), falls back to the default.
    return installed ? *installed : platform;
}

void ScreenCapturePermission::setShared(ScreenCapturePermission* permission) {
    installed = permission;
}

} // namespace wexo
