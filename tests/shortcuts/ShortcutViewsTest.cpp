// The key-cap views: one cap per user-perceived character, the cap's look, the panel.
#include "shortcuts/ShortcutPanel.h"
#include "shortcuts/ShortcutPillView.h"
#include "shortcuts/ShortcutRow.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QTest>

using namespace wexo;
using namespace Qt::StringLiterals;

namespace {

// Collects the text of the pills that are direct children of parent, in child order; pills nested
// deeper are not counted.
QStringList pillTexts(const QWidget& parent) {
    QStringList texts;
    for (const ShortcutPillView* pill :
         parent.findChildren<ShortcutPillView*>(QString(), Qt::FindDirectChildrenOnly))
        texts << pill->text();
    return texts;
}

} // namespace

class ShortcutViewsTest : public QObject {
    Q_OBJECT

private slots:
    // Caps follow user-perceived characters: the variation selector stays with the globe, the
    // combining accent stays with its E, and "F12" splits into three caps. Empty text gives no
    // caps.
    void rowShowsOneCapPerCharacter_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("caps");
        QTest::newRow("default") << u"⇧⌘A"_s << QStringList{u"⇧"_s, u"⌘"_s, u"A"_s};
        QTest::newRow("function glyph with its variation selector")
            << u"⌃⌥⇧⌘\U0001F310\uFE0EF12"_s
            << QStringList{u"⌃"_s, u"⌥"_s, u"⇧"_s, u"⌘"_s, u"\U0001F310\uFE0E"_s, u"F"_s, u"1"_s, u"2"_s};
        QTest::newRow("combining accent") << u"⌘E\u0301"_s << QStringList{u"⌘"_s, u"E\u0301"_s};
        QTest::newRow("no shortcut on the bar") << u"??"_s << QStringList{u"?"_s, u"?"_s};
        QTest::newRow("no shortcut in the preferences") << u"—"_s << QStringList{u"—"_s};
        QTest::newRow("empty") << QString() << QStringList{};
    }

    void rowShowsOneCapPerCharacter() {
        QFETCH(QString, text);
        QFETCH(QStringList, caps);
        QCOMPARE(ShortcutRow::characters(text), caps);

        // The row starts with "⌥⌘C" so the test can check that setShortcuts replaces the old caps.
        // The layout count must equal the new caps, with no leftovers.
        ShortcutRow row(u"⌥⌘C"_s);
        row.setShortcuts(text);
        QCOMPARE(row.shortcuts(), text);
        QCOMPARE(pillTexts(row), caps);
        QCOMPARE(row.layout()->count(), caps.size());
    }

    void pillIsATopLitRoundedCap() {
        // A pill with empty text still has a fixed 24×24 size.
        ShortcutPillView pill(u""_s);
        QCOMPARE(pill.size(), QSize(24, 24));
        QImage image(pill.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        pill.render(&image, {}, {}, QWidget::DrawChildren);

        // The fill: grey 67/68/69 at half opacity; the corners outside the rounding stay clear.
        const QColor inside = image.pixelColor(12, 12);
        // Alpha 128 out of 255 is the half opacity; the checks allow a tolerance of 2 for
        // antialiasing and rounding.
        QVERIFY2(qAbs(inside.alpha() - 128) <= 2, qPrintable(QString::number(inside.alpha())));
        QVERIFY(qAbs(inside.red() - 67) <= 2 && qAbs(inside.green() - 68) <= 2 &&
                qAbs(inside.blue() - 69) <= 2);
        // The corner pixel lies outside the rounded outline, so nothing is drawn there.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        // The border fades from grey 137 at the top to nothing at the bottom.
        const QColor top = image.pixelColor(12, 0);
        const QColor bottom = image.pixelColor(12, 23);
        // The top border must be clearly lighter than the fill, and the bottom edge within 3 of
        // it, which shows the border fades out downward.
        QVERIFY2(top.red() > inside.red() + 10, qPrintable(top.name(QColor::HexArgb)));
        QVERIFY2(qAbs(bottom.red() - inside.red()) <= 3, qPrintable(bottom.name(QColor::HexArgb)));
    }

    void functionCapShowsTheGlobe() {
        // The globe comes from the colour emoji face: coloured pixels, where a missing glyph
        // would leave a white box on the grey cap.
        ShortcutPillView pill(u"\U0001F310\uFE0E"_s);
        QImage image(pill.size(), QImage::Format_ARGB32);
        // A black background means only the glyph itself can give pixels that are both saturated
        // and bright.
        image.fill(Qt::black);
        pill.render(&image, {}, {}, QWidget::DrawChildren);
        int coloured = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                coloured +=
                    image.pixelColor(x, y).hsvSaturation() > 100 && image.pixelColor(x, y).value() > 60;
        // More than 20 pixels with saturation above 100 and value above 60 count as a coloured
        // glyph.
        QVERIFY2(coloured > 20, qPrintable(QString::number(coloured)));
    }

    void panelShowsTitleAndCaps() {
        ShortcutPanel panel(u"Show / hide chat"_s, u"⌥⌘C"_s);
        QCOMPARE(panel.title(), u"Show / hide chat"_s);
        QCOMPARE(panel.shortcutDescription(), u"⌥⌘C"_s);
        const auto* row = panel.findChild<ShortcutRow*>();
        QVERIFY(row);
        QCOMPARE(pillTexts(*row), (QStringList{u"⌥"_s, u"⌘"_s, u"C"_s}));

        // The same row object is reused, and its caps are replaced by the single dash.
        panel.setShortcutDescription(u"—"_s);
        QCOMPARE(pillTexts(*row), QStringList{u"—"_s});
        QCOMPARE(panel.layout()->contentsMargins(), QMargins(12, 5, 12, 5));
        // Caps on the right, the title on the left.
        panel.resize(240, panel.sizeHint().height());
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // QRect::right() is left + width − 1, so with width 240 the row must end at 240 − 12 − 1 =
        // 227, flush with the right margin.
        QCOMPARE(row->geometry().right(), panel.width() - 12 - 1);
        QCOMPARE(panel.findChild<QLabel*>()->geometry().left(), 12);
    }
};

QTEST_MAIN(ShortcutViewsTest)
#include "ShortcutViewsTest.moc"
