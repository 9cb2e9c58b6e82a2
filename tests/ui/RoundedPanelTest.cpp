/*
 * Checks fillRoundedPanel against a reference image: an anti-aliased rounded-rectangle path filled
 * by QPainter under the same clip. In each case the two images must match pixel for pixel, the
 * centre of the first exposed rectangle must be painted, and sampled pixels outside the exposed
 * region must stay fully transparent. The rows vary what is exposed: bands along the straight
 * sides, an edge between corners, corners, one row through the bottom corner, scattered pieces,
 * and a fractional radius on a panel away from the origin.
 */
#include "ui/RoundedPanel.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTest>

using namespace wexo;

class RoundedPanelTest : public QObject {
    Q_OBJECT

private slots:
    void exposedPartsMatchTheFilledOutline_data() {
        QTest::addColumn<QRect>("bounds");
        QTest::addColumn<qreal>("radius");
        QTest::addColumn<QRegion>("exposed");
        const QRect panel(0, 0, 300, 500);
        QTest::newRow("band in the straight middle") << panel << 12.0 << QRegion(0, 40, 300, 8);
        QTest::newRow("along the top edge between the corners") << panel << 12.0 << QRegion(20, 0, 200, 3);
        QTest::newRow("reaching into a corner") << panel << 12.0 << QRegion(0, 0, 30, 30);
        // Row 488 is 12 pixels above the bottom of the 500-high panel, the first row inside the
        // bottom corners' radius.
        QTest::newRow("one pixel into the bottom corner") << panel << 12.0 << QRegion(0, 488, 300, 1);
        QTest::newRow("the whole panel") << panel << 12.0 << QRegion(panel);
        QTest::newRow("pieces, one in a corner")
            << panel << 12.0 << QRegion(50, 100, 20, 20).united(QRect(290, 495, 10, 5));
        QTest::newRow("fractional radius, not at the origin")
            << QRect(7, 5, 200, 300) << 7.5 << QRegion(7, 5, 200, 12).united(QRect(100, 100, 50, 50));
    }

    void exposedPartsMatchTheFilledOutline() {
        QFETCH(QRect, bounds);
        QFETCH(qreal, radius);
        QFETCH(QRegion, exposed);
        const QColor colour(30, 30, 34, 200);
        // The image is 20 pixels wider and taller than the 300 by 500 panel, so pixels past its
        // edges are checked too.
        QImage reference(320, 520, QImage::Format_ARGB32_Premultiplied);
        reference.fill(Qt::transparent);
        {
            QPainter painter(&reference);
            painter.setClipRegion(exposed);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath shape;
            shape.addRoundedRect(QRectF(bounds), radius, radius);
            painter.fillPath(shape, colour);
        }
        QImage filled(reference.size(), reference.format());
        filled.fill(Qt::transparent);
        {
            QPainter painter(&filled);
            painter.setClipRegion(exposed);
            // Under the same clip, the region argument lets the panel paint only the exposed parts
            // while still matching the full path inside them.
            fillRoundedPanel(painter, bounds, radius, colour, exposed);
        }
        QCOMPARE(filled, reference);
        // Something was painted, and nothing outside what was exposed.
        QVERIFY(qAlpha(filled.pixel(exposed.begin()->center())) > 0);
        // Every third pixel in each direction is sampled to keep the loop short.
        for (int y = 0; y < filled.height(); y += 3)
            for (int x = 0; x < filled.width(); x += 3)
                if (!exposed.contains(QPoint(x, y)))
                    QCOMPARE(qAlpha(filled.pixel(x, y)), 0);
    }
};

QTEST_GUILESS_MAIN(RoundedPanelTest)
#include "RoundedPanelTest.moc"
