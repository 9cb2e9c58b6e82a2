#pragma once

#include <functional>

class QObject;

namespace wexo {

// Runs done on the main thread once the application's first window has been exposed and painted,
// not at all once context is gone.
void afterFirstExpose(QObject* context, std::function<void()> done);

} // namespace wexo
