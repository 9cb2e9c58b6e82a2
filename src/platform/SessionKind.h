#pragma once

namespace wexo {

// The kind of desktop session the application runs in, which decides its platform backends.
enum class SessionKind {
    X11,
    Wayland,
};

} // namespace wexo
