#include "BringToFront.h"

#include <QWidget>

namespace wexo {

void bringToFront(QWidget* window, bool activate) {
    window->show();
    window->raise();
    // A window that never takes the focus (the bar) leaves it with the window the user works in.
    if (activate && !window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus))
        window->activateWindow();
}

} // namespace wexo
