#pragma once

namespace wexo {

// The two screens of the preferences window.
enum class PreferencesScreen { Main, Shortcuts };

} // namespace wexo
