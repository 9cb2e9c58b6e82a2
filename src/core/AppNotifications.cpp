#include "AppNotifications.h"

#include <QCoreApplication>

namespace wexo {

AppNotifications& AppNotifications::shared() {
    static auto* instance = [] {
        auto* notifications = new AppNotifications;
        notifications->moveToThread(QCoreApplication::instance()->thread());
        return notifications;
    }();
    return *instance;
}

void AppNotifications::post(void (AppNotifications::*signal)()) {
    // Always queued, also on the main thread, so every observer sees posts in the order made
    // and never runs inside the poster's call stack.
    QMetaObject::invokeMethod(
        this, [this, signal] { emit(this->*signal)(); }, Qt::QueuedConnection);
}

void AppNotifications::postAuthStatusChanged() {
    post(&AppNotifications::authStatusChanged);
}
void AppNotifications::postTriggerAreaCapture() {
    post(&AppNotifications::triggerAreaCapture);
}
void AppNotifications::postTriggerScreenCaptureAndSave() {
    post(&AppNotifications::triggerScreenCaptureAndSave);
}
void AppNotifications::postChatWindowDidShow() {
    post(&AppNotifications::chatWindowDidShow);
}
void AppNotifications::postPreferencesWindowDidShow() {
    post(&AppNotifications::preferencesWindowDidShow);
}

} // namespace wexo
