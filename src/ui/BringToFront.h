#pragma once

class QWidget;

namespace wexo {

// Shows a top-level window above the others and, when asked and the window takes the focus at
// all, gives it the keyboard focus.
void bringToFront(QWidget* window, bool activate = true);

} // namespace wexo
