#pragma once

#include <QtGlobal>

#include <functional>

namespace wexo::relay {

// Milliseconds since 1970-01-01 UTC; tests substitute their own to move time forward.
using Clock = std::function<qint64()>;

} // namespace wexo::relay
