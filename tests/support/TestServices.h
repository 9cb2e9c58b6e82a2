#pragma once

#include "app/AppServices.h"

namespace wexo::test {

// The application's services over the X11 platform, with the window owners wired to them, made on
// first use and kept for the test process's life, as the application keeps them.
inline AppServices& appServices() {
    static auto* services = new AppServices(SessionKind::X11);
    return *services;
}

} // namespace wexo::test
