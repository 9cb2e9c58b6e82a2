#pragma once

#include <QObject>

namespace wexo {

// The application's named broadcasts. Post from any thread; observers connected to the
// signals always run on the main thread, in the order the posts were made.
class AppNotifications : public QObject {
    Q_OBJECT
public:
    static AppNotifications& shared();

    void postAuthStatusChanged();
    void postTriggerAreaCapture();
    void postTriggerScreenCaptureAndSave();
    void postChatWindowDidShow();
    void postPreferencesWindowDidShow();

signals:
    void authStatusChanged();
    void triggerAreaCapture();
    void triggerScreenCaptureAndSave();
    void chatWindowDidShow();
    void preferencesWindowDidShow();

private:
    AppNotifications() = default;
    void post(void (AppNotifications::*signal)());
};

} // namespace wexo
