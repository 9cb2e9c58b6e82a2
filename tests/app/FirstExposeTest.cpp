/*
 * Checks afterFirstExpose: its callback must wait until a window has been shown and painted, run
 * exactly once, ignore windows that appear later, and not run at all if its context object is
 * destroyed first. CountingWindow counts its paint events so the test can confirm that a paint
 * came before the callback.
 */
#include "app/FirstExpose.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <memory>

using namespace wexo;

namespace {

class CountingWindow : public QWidget {
public:
    CountingWindow() { resize(120, 40); }
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// Returns true once the window is exposed and has painted at least once, and false if either wait
// times out.
bool shownAndPainted(CountingWindow& window) {
    window.show();
    return QTest::qWaitForWindowExposed(&window) && QTest::qWaitFor([&window] { return window.paints > 0; });
}

} // namespace

class FirstExposeTest : public QObject {
    Q_OBJECT

private slots:
    void runsOnceAfterTheFirstWindowIsPainted() {
        QObject context;
        CountingWindow first;
        int runs = 0;
        int paintsAtRun = -1;
        afterFirstExpose(&context, [&] {
            ++runs;
            paintsAtRun = first.paints;
        });
        // Pending events are delivered while no window is shown, so running before any window
        // exists would already show up here.
        QCoreApplication::processEvents();
        QCOMPARE(runs, 0);

        first.show();
        QTRY_COMPARE(runs, 1);
        QVERIFY(paintsAtRun > 0);

        CountingWindow second;
        QVERIFY(shownAndPainted(second));
        // Gives a late second run a chance to happen before asserting that none did.
        QCoreApplication::processEvents();
        QCOMPARE(runs, 1);
    }

    void doesNotRunOnceItsContextIsGone() {
        auto context = std::make_unique<QObject>();
        int runs = 0;
        afterFirstExpose(context.get(), [&] { ++runs; });
        context.reset();

        CountingWindow window;
        QVERIFY(shownAndPainted(window));
        QCoreApplication::processEvents();
        QCOMPARE(runs, 0);
    }
};

QTEST_MAIN(FirstExposeTest)
#include "FirstExposeTest.moc"
