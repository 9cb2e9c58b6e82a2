#include "ui/Theme.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QTest>

using namespace wexo;

class ThemeTest : public QObject {
    Q_OBJECT

private slots:
    void embeddedFaceIsRegisteredOnce() {
        Theme::registerFonts();
        const QStringList before = QFontDatabase::families();
        Theme::registerFonts();
        QCOMPARE(QFontDatabase::families(), before);
        QCOMPARE(Theme::fontFamily(), QStringLiteral("Roboto"));
        QVERIFY(QFile::exists(QStringLiteral(":/fonts/Roboto-Regular.ttf")));
    }

    void fontResolvesToTheFaceAtPixelSize() {
        const QFont font = Theme::font(14);
        QCOMPARE(font.pixelSize(), 14);
        const QFontInfo info(font);
        QCOMPARE(info.family(), QStringLiteral("Roboto"));
        QCOMPARE(info.pixelSize(), 14);
    }

    void panelColourIsTranslucentDark() {
        const QColor panel = Theme::panelColor();
        QCOMPARE(panel.red(), 20);
        QCOMPARE(panel.green(), 21);
        QCOMPARE(panel.blue(), 23);
        QCOMPARE(qRound(panel.alphaF() * 100), 58);
        QCOMPARE(qRound(Theme::white(0.3).alphaF() * 100), 30);
        QCOMPARE(Theme::white().rgba(), qRgba(255, 255, 255, 255));
    }
};

QTEST_MAIN(ThemeTest)
#include "ThemeTest.moc"
