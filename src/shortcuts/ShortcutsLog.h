#pragma once

#include <QLoggingCategory>

namespace wexo {

// "wexo.shortcuts": bindings, grabs and their failures.
Q_DECLARE_LOGGING_CATEGORY(lcShortcuts)

} // namespace wexo
