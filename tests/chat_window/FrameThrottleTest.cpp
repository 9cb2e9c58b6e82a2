/*
 * Checks that FrameThrottle runs its update at once for the first request of a burst and folds the
 * requests that follow into one update a frame later, which sees the state at that time. It also
 * checks that updateNow or flush runs that pending update immediately and cancels it.
 */
#include "chat_window/FrameThrottle.h"

#include <QSignalSpy>
#include <QTest>

using namespace wexo;

class FrameThrottleTest : public QObject {
    Q_OBJECT

private slots:
    void burstUpdatesAtOnceThenOnceWithTheLatestState() {
        int state = 0;
        QList<int> shown;
        FrameThrottle throttle([&] { shown.append(state); });
        for (state = 1; state <= 5; ++state)
            throttle.request();
        // Only the first of the five requests updated; the other four just left an update pending.
        QCOMPARE(shown, QList<int>{1});
        QVERIFY(throttle.isPending());
        state = 9;
        // The deferred update reads the state when it runs, so it shows 9, not 5.
        QTRY_COMPARE(shown, (QList<int>{1, 9}));
        QVERIFY(!throttle.isPending());
        // A frame with no request makes no update.
        QTest::qWait(4 * int(FrameThrottle::frameInterval.count()));
        QCOMPARE(shown, (QList<int>{1, 9}));
    }

    void updateNowAndFlushTakeThePlaceOfThePendingUpdate_data() {
        QTest::addColumn<bool>("viaFlush");
        QTest::newRow("update now") << false;
        QTest::newRow("flush") << true;
    }

    void updateNowAndFlushTakeThePlaceOfThePendingUpdate() {
        QFETCH(bool, viaFlush);
        int updates = 0;
        FrameThrottle throttle([&] { ++updates; });
        throttle.request();
        throttle.request();
        QCOMPARE(updates, 1);
        if (viaFlush)
            throttle.flush();
        else
            throttle.updateNow();
        QCOMPARE(updates, 2);
        QVERIFY(!throttle.isPending());
        QTest::qWait(4 * int(FrameThrottle::frameInterval.count()));
        QCOMPARE(updates, 2);
        // Nothing pending: a flush does nothing.
        throttle.flush();
        QCOMPARE(updates, 2);
    }
};

QTEST_GUILESS_MAIN(FrameThrottleTest)
#include "FrameThrottleTest.moc"
