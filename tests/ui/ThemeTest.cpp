#include "ui/Theme.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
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

    void pictographsFallBackToTheColourEmojiFace_data() {
        QTest::addColumn<QFont>("font");
        QTest::addColumn<QString>("text");
        Theme::registerFonts();
        const QString imageMarker = QStringLiteral("\U0001F5BC");
        const QString globe = QStringLiteral("\U0001F310\uFE0E");
        QTest::newRow("image marker, chat text") << Theme::font(14) << imageMarker;
        QTest::newRow("image marker, link run") << Theme::font(Theme::fontFamily(), 14.0) << imageMarker;
        QTest::newRow("image marker, heading") << Theme::font(Theme::fontFamily(), 25.2) << imageMarker;
        QTest::newRow("globe, key cap") << Theme::font(Theme::textSize) << globe;
        QTest::newRow("globe, fixed pitch")
            << Theme::font(QFontDatabase::systemFont(QFontDatabase::FixedFont).family(), 12.6) << globe;
    }

    void pictographsFallBackToTheColourEmojiFace() {
        QFETCH(QFont, font);
        QFETCH(QString, text);
        QVERIFY(QFontMetrics(font).inFontUcs4(text.toUcs4().first()));
        // Drawn in white on black, the picture shows colours where a missing glyph's box would not.
        QImage image(64, 40, QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(image.rect(), Qt::AlignCenter, text);
        painter.end();
        int coloured = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                coloured +=
                    QColor(image.pixel(x, y)).hsvSaturation() > 100 && QColor(image.pixel(x, y)).value() > 60;
        QVERIFY2(coloured > 20, qPrintable(QString::number(coloured)));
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
