/*
 * Checks that the shared notification hub delivers each posted notification through the main
 * thread's event loop rather than inside the caller. One test posts five kinds of notification
 * forty times from a worker thread, then compares the received names and their order with the
 * expected sequence. The other test posts once from the main thread and confirms that delivery
 * waits for the event loop.
 */
#include "core/AppNotifications.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

using wexo::AppNotifications;

class AppNotificationsTest : public QObject {
    Q_OBJECT

private slots:
    // Posts from a worker reach observers on the main thread, every name in the order posted.
    void workerPostsArriveOnTheMainThreadInOrder() {
        auto& notifications = AppNotifications::shared();
        QObject observer; // ends the connections with this test
        QStringList received;
        bool allOnMainThread = true;
        // Each observer lambda captures the name by value, because observe's parameter is gone
        // before any notification arrives; the counters are shared by reference.
        const auto observe = [&](auto signal, const QString& name) {
            connect(&notifications, signal, &observer, [&, name] {
                // thread() is the test object's thread, which is the main thread, so one delivery
                // anywhere else turns the flag false for the rest of the test.
                allOnMainThread = allOnMainThread && QThread::currentThread() == thread();
                received.append(name);
            });
        };
        observe(&AppNotifications::authStatusChanged, QStringLiteral("AuthStatusChanged"));
        observe(&AppNotifications::triggerAreaCapture, QStringLiteral("triggerAreaCapture"));
        observe(&AppNotifications::triggerScreenCaptureAndSave,
                QStringLiteral("triggerScreenCaptureAndSave"));
        observe(&AppNotifications::chatWindowDidShow, QStringLiteral("chatWindowDidShow"));
        observe(&AppNotifications::preferencesWindowDidShow, QStringLiteral("preferencesWindowDidShow"));

        // Member pointers to the five post methods, each paired with the name its observer
        // records, so the worker and the expected list walk the same order.
        const QList<QPair<void (AppNotifications::*)(), QString>> posts = {
            {&AppNotifications::postAuthStatusChanged, QStringLiteral("AuthStatusChanged")},
            {&AppNotifications::postTriggerAreaCapture, QStringLiteral("triggerAreaCapture")},
            {&AppNotifications::postTriggerScreenCaptureAndSave,
             QStringLiteral("triggerScreenCaptureAndSave")},
            {&AppNotifications::postChatWindowDidShow, QStringLiteral("chatWindowDidShow")},
            {&AppNotifications::postPreferencesWindowDidShow, QStringLiteral("preferencesWindowDidShow")},
        };
        QStringList expected;
        // 40 rounds of 5 posts give 200 expected names; for example, entry 6 is AuthStatusChanged
        // again.
        for (int round = 0; round < 40; ++round) {
            for (const auto& post : posts)
                expected.append(post.second);
        }

        // The worker only posts and runs no event loop, so any delivery has to come through the
        // observer's main thread.
        QThread* worker = QThread::create([&] {
            for (int round = 0; round < 40; ++round) {
                for (const auto& post : posts)
                    (notifications.*post.first)();
            }
        });
        worker->start();
        // wait returns false after 5 seconds if the worker is still running, which fails the test
        // before the delete.
        QVERIFY(worker->wait(5000));
        delete worker;
        QVERIFY(received.isEmpty()); // delivered by the main event loop, never on the worker
        // QTRY_COMPARE spins the main event loop until all 200 deliveries have arrived or its
        // default timeout runs out.
        QTRY_COMPARE(received.size(), expected.size());
        QCOMPARE(received, expected);
        QVERIFY(allOnMainThread);
    }

    // Also on the main thread a post is queued: the observer never runs inside the poster.
    void mainThreadPostIsQueued() {
        QSignalSpy spy(&AppNotifications::shared(), &AppNotifications::chatWindowDidShow);
        AppNotifications::shared().postChatWindowDidShow();
        // Zero right after the post shows the emission was deferred, even though the spy sits on
        // the same thread.
        QCOMPARE(spy.size(), 0);
        QTRY_COMPARE(spy.size(), 1);
    }
};

QTEST_GUILESS_MAIN(AppNotificationsTest)
#include "AppNotificationsTest.moc"
