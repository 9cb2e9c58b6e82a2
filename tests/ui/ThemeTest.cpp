#include "ui/Theme.h"
#include "ui/SvgIcon.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QThreadPool>

using namespace wexo;

namespace {

QImage drawn(const QFont& font, const QString& text, QColor pen) {
    QImage image(64, 40, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(pen);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    return image;
}

int colouredPixels(const QFont& font, const QString& text, QColor pen) {
    const QImage image = drawn(font, text, pen);
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            coloured +=
                QColor(image.pixel(x, y)).hsvSaturation() > 100 && QColor(image.pixel(x, y)).value() > 60;
    return coloured;
}

} // namespace

class ThemeTest : public QObject {
    Q_OBJECT

private slots:
    // Before anything registered the font: an icon's path names a resource that is there.
    void iconsNeedNoFontRegistration() {
        QVERIFY(QFile::exists(SvgIcon::path(QStringLiteral("app_icon"))));
        QVERIFY(!SvgIcon::pixmap(QStringLiteral("app_icon"), QSize(16, 16), 1.0).isNull());
    }

    // The application registers the face on a worker while it starts: the main thread asking for
    // the family meanwhile waits for it and then resolves the face.
    void faceRegisteredOnAWorkerServesTheMainThread() {
        QThreadPool pool;
        pool.start(&Theme::registerFonts);
        QCOMPARE(Theme::fontFamily(), QStringLiteral("Roboto"));
        QCOMPARE(QFontInfo(Theme::font(14)).family(), QStringLiteral("Roboto"));
        pool.waitForDone();
        QCOMPARE(QFontDatabase::families().count(QStringLiteral("Roboto")), 1);
    }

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

    void pictographsFallBackToTheColourEmojiFace_data() {
        QTest::addColumn<QFont>("font");
        Theme::registerFonts();
        QTest::newRow("chat text") << Theme::font(14);
        QTest::newRow("link run") << Theme::font(Theme::fontFamily(), 14.0);
        QTest::newRow("heading") << Theme::font(Theme::fontFamily(), 25.2);
    }

    void pictographsFallBackToTheColourEmojiFace() {
        QFETCH(QFont, font);
        // The image marker: drawn in white on black, it shows colours where a missing glyph's box
        // would not.
        QVERIFY(QFontMetrics(font).inFontUcs4(0x1F5BC));
        QVERIFY(colouredPixels(font, QStringLiteral("\U0001F5BC"), Qt::white) > 20);
        // Symbols that have a text form keep it and take the pen's colour: the done box of a task
        // is drawn green, not as the emoji face's grey box.
        const QImage box = drawn(font, QStringLiteral("\u2611"), QColor(0, 255, 0));
        int green = 0;
        for (int y = 0; y < box.height(); ++y)
            for (int x = 0; x < box.width(); ++x) {
                const QRgb p = box.pixel(x, y);
                QVERIFY2(qRed(p) < 60 && qBlue(p) < 60, qPrintable(QColor(p).name()));
                green += qGreen(p) > 128;
            }
        QVERIFY(green > 10);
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
