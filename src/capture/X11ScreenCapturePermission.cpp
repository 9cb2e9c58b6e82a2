/*
 * Grants capture without asking anyone; the zero-delay timer answers after request returns and
 * never for a destroyed context.
 */
#include "X11ScreenCapturePermission.h"

#include <QTimer>

namespace wexo {

void X11ScreenCapturePermission::request(QObject* context, std::function<void(bool granted)> answered) {
    QTimer::singleShot(0, context, [answered = std::move(answered)] { answered(true); });
}

} // namespace wexo
