// The bar when monitors are unplugged, on an X server of the test's own with RandR monitors.

#include "bar/BarWindowManager.h"
#include "support/RandrMonitors.h"
#include "support/ScreenWindows.h"
#include "support/TestServices.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace wexo;
using namespace wexo::test;
using namespace Qt::StringLiterals;

class BarMonitorsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        test::appServices();
        // The test needs the xcb platform because monitors are added and removed through RandR on
        // an X server.
        QCOMPARE(QGuiApplication::platformName(), u"xcb"_s);
        m_bar = test::appServices().barWindowManager().barWindow();
        m_bar->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_bar));
    }

    void unpluggingMovesOnlyABarLeftOffScreen_data() {
        QTest::addColumn<QPoint>("place");
        QTest::addColumn<bool>("moves");
        QTest::newRow("on the unplugged monitor") << QPoint(2400, 600) << true;
        QTest::newRow("on the monitor that stays") << QPoint(300, 200) << false;
    }

    // With P at 0..1919 and R at 1920..3199, the row at (2400, 600) lies on R, so removing R
    // leaves the bar off screen and it is expected at the bar frame of the primary's available
    // geometry. The row at (300, 200) lies on P and must stay put.
    void unpluggingMovesOnlyABarLeftOffScreen() {
        QFETCH(QPoint, place);
        QFETCH(bool, moves);
        const Monitor primary{u"P"_s, {0, 0, 1920, 1080}, true};
        QVERIFY(setMonitors({primary, {u"R"_s, {1920, 0, 1280, 1024}}}));
        m_bar->move(place);
        // QTRY because the move reaches the X server and comes back to Qt asynchronously.
        QTRY_COMPARE(m_bar->pos(), place);

        QVERIFY(xrandr({u"--delmonitor"_s, u"R"_s}));
        // Waiting until Qt lists only the primary screen means the bar's position is judged after
        // Qt has seen the removal.
        QTRY_VERIFY(screensAre({primary}));
        QScreen* screen = QGuiApplication::primaryScreen();
        const QPoint expected =
            moves ? BarWindowManager::barFrame(screen->availableGeometry(), m_bar->width()).topLeft() : place;
        QTRY_COMPARE(m_bar->pos(), expected);
        // A second check after 200 ms catches a late move that would overwrite the first result.
        QTest::qWait(200);
        QCOMPARE(m_bar->pos(), expected);
        QCOMPARE(m_bar->screen(), screen);
    }

private:
    // One bar serves both data rows; initTestCase makes and shows it once.
    BarView* m_bar = nullptr;
};

QTEST_MAIN(BarMonitorsTest)
#include "BarMonitorsTest.moc"
