#include "X11Property.h"
#include "ui/RoundedButton.h"
#include "ui/SvgIcon.h"
#include "ui/Theme.h"
#include "ui/VisualEffectBlur.h"
#include "ui/X11WindowHints.h"

#include <QApplication>
#include <QFontMetrics>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTest>
#include <QVBoxLayout>

using namespace wexo;

namespace {

// Pixels with some coverage but not full: the anti-aliased rim of a shape.
int partlyCovered(const QImage& image) {
    // With thresholds of 25 and 230 out of 255, an alpha of 128 counts while 20 and 240 do not.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 25 && qAlpha(image.pixel(x, y)) < 230;
    return count;
}

int covered(const QImage& image) {
    // Anything above alpha 25 counts, including the rim pixels partlyCovered counts.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 25;
    return count;
}

// Stands in for a compositor with a blur effect: holds the screen's compositing selection (unless
// a compositor of the session already does) and sets or withdraws the effect's announcement on
// the root window, as KWin does when it loads and unloads its blur.
class BlurringCompositor {
public:
    BlurringCompositor() {
        xcb_connection_t* c = connection();
        // The first screen's root window carries the blur announcement and parents the owner
        // window.
        m_root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const xcb_atom_t selection = x11Atom("_NET_WM_CM_S0");
        // The xcb reply is allocated with malloc and freed with free; it is null when the request
        // fails.
        const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr), &std::free);
        if (owner && owner->owner == XCB_WINDOW_NONE) {
            m_window = xcb_generate_id(c);
            // A 1 by 1 input-only window at -1,-1 that is never mapped: it exists only to own the
            // selection.
            xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, m_root, -1, -1, 1, 1, 0,
                              XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
            xcb_set_selection_owner(c, m_window, selection, XCB_CURRENT_TIME);
        }
        // Flushed so the server has the requests before the test starts waiting on the hints.
        xcb_flush(c);
    }
    ~BlurringCompositor() {
        // Withdrawn even when a test left it on; destroying the owner window also leaves the
        // selection without an owner.
        announce(false);
        if (m_window)
            xcb_destroy_window(connection(), m_window);
        xcb_flush(connection());
    }

    // True only when the constructor claimed the selection.
    bool ownsSelection() const { return m_window != 0; }
    void releaseSelection() {
        // Sets the owner to none but keeps the window, so ownsSelection still reports true
        // afterwards.
        xcb_set_selection_owner(connection(), XCB_WINDOW_NONE, x11Atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
        xcb_flush(connection());
    }

    void announce(bool on) {
        const xcb_atom_t name = x11Atom("_KDE_NET_WM_BLUR_BEHIND_REGION");
        // One 32-bit ATOM value on the root; its presence is what the test switches on and off.
        if (on)
            xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, m_root, name, XCB_ATOM_ATOM, 32, 1,
                                &name);
        else
            xcb_delete_property(connection(), m_root, name);
        xcb_flush(connection());
    }

private:
    static xcb_connection_t* connection() {
        // Qt's own connection, so these requests are ordered with everything Qt sends.
        return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    }

    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
};

} // namespace

class SharedControlsTest : public QObject {
    Q_OBJECT

private slots:
    // Registered once before any slot runs.
    void initTestCase() { Theme::registerFonts(); }

    void everyImageRendersFromItsVectorsAtEachRatio_data() {
        QTest::addColumn<QString>("name");
        for (const char* name : {"chat_bubble", "new_chat", "minimize_chat", "arrow.up", "stop.fill",
                                 "xmark.circle.fill", "ellipsis", "chevron.down", "chevron.left",
                                 "onboarding_logo", "onboarding_record_permission", "app_icon"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void everyImageRendersFromItsVectorsAtEachRatio() {
        QFETCH(QString, name);
        QSvgRenderer renderer(SvgIcon::path(name));
        QVERIFY(renderer.isValid());
        // Drawn on a grid of whole units at its nominal size.
        const QSize nominal = renderer.defaultSize();
        // A view box at the origin equal to the default size means one SVG unit is one pixel at
        // ratio 1.
        QCOMPARE(renderer.viewBoxF(), QRectF(QPointF(0, 0), QSizeF(nominal)));

        const QPixmap one = SvgIcon::pixmap(name, nominal, 1);
        const QPixmap two = SvgIcon::pixmap(name, nominal, 2);
        QCOMPARE(one.size(), nominal);
        // At ratio 2 there are twice the pixels each way, but the pixmap keeps the nominal
        // device-independent size.
        QCOMPARE(two.size(), nominal * 2);
        QCOMPARE(two.devicePixelRatio(), 2.0);
        QCOMPARE(two.deviceIndependentSize(), QSizeF(nominal));
        const QImage oneImage = one.toImage();
        const QImage twoImage = two.toImage();
        QVERIFY(covered(oneImage) > 0);
        // Some pixels stay transparent; onboarding_record_permission is excepted from this.
        QVERIFY(covered(oneImage) < nominal.width() * nominal.height() ||
                name == u"onboarding_record_permission");
        // At 2x the shapes get their own pixels: an enlarged 1x image would have twice the soft rim.
        const QImage enlarged =
            oneImage.scaled(twoImage.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Smoothly scaling the 1x image blurs every edge, so rendering at 2x must leave fewer
        // partly covered pixels; the message prints both counts.
        QVERIFY2(
            partlyCovered(twoImage) < partlyCovered(enlarged),
            qPrintable(QStringLiteral("%1 vs %2").arg(partlyCovered(twoImage)).arg(partlyCovered(enlarged))));
    }

    void pixelAlignedSymbolHasHardEdges() {
        // The stop square lies on whole pixels at 1x and 2x: its edges are sharp, not blurred.
        for (const qreal dpr : {1.0, 2.0}) {
            const QImage image = SvgIcon::pixmap(QStringLiteral("stop.fill"), QSize(10, 10), dpr).toImage();
            // The square runs from unit 1 to unit 9. At ratio 2, pixel 2 is opaque and pixel 1
            // clear, pixel 17 opaque and pixel 18 clear.
            const int edge = int(1 * dpr);
            const int middle = int(5 * dpr);
            QCOMPARE(qAlpha(image.pixel(edge, middle)), 255);
            QCOMPARE(qAlpha(image.pixel(edge - 1, middle)), 0);
            QCOMPARE(qAlpha(image.pixel(int(9 * dpr), middle)), 0);
            QCOMPARE(qAlpha(image.pixel(int(9 * dpr) - 1, middle)), 255);
        }
    }

    void symbolTakesItsTint() {
        const QImage image =
            SvgIcon::pixmap(QStringLiteral("xmark.circle.fill"), QSize(18, 18), 1, QColor(Qt::red)).toImage();
        // Only fully opaque pixels are compared, leaving out rim pixels whose colour rounds at
        // partial alpha.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 255)
                    QCOMPARE(QColor(image.pixel(x, y)), QColor(Qt::red));
        // The cross is cut out of the disc.
        QCOMPARE(qAlpha(image.pixel(9, 9)), 0);
        // (9, 9) is the centre, inside the cut-out cross; (9, 3) lies in the disc above it.
        QCOMPARE(qAlpha(image.pixel(9, 3)), 255);
        // An unknown name gives a null pixmap rather than a blank image.
        QVERIFY(SvgIcon::pixmap(QStringLiteral("no such image"), QSize(10, 10), 1).isNull());
    }

    void roundedButtonPadsItsLabel() {
        int runs = 0;
        RoundedButton plain(QStringLiteral("Sign in"), std::nullopt, false, [&] { ++runs; });
        const QFontMetrics metrics(plain.font());
        QCOMPARE(plain.font().pixelSize(), 13);
        QCOMPARE(plain.font().weight(), QFont::Medium);
        // A plain button is its text's advance plus 48 wide and the font height plus 16 high: an
        // advance of 45 gives a width of 93.
        QCOMPARE(plain.sizeHint(),
                 QSize(metrics.horizontalAdvance(QStringLiteral("Sign in")) + 48, metrics.height() + 16));
        QCOMPARE(plain.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);

        RoundedButton wide(QStringLiteral("Logout"), QStringLiteral("chevron.left"), true, [] {});
        // With a symbol and full width, the hint is advance plus titleSize plus symbolSpacing,
        // without the 48 of padding.
        QCOMPARE(wide.sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("Logout")) +
                                              RoundedButton::titleSize + RoundedButton::symbolSpacing);
        // The fourth argument picks the policy: true gives Expanding, false gave Fixed above.
        QCOMPARE(wide.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);

        // In a column a full-width button spans it; the other keeps its natural width.
        QWidget column;
        auto* layout = new QVBoxLayout(&column);
        auto* natural = new RoundedButton(QStringLiteral("Quit"), std::nullopt, false, [] {});
        auto* full = new RoundedButton(QStringLiteral("Quit"), std::nullopt, true, [] {});
        layout->addWidget(natural);
        layout->addWidget(full);
        column.resize(400, 200);
        column.show();
        QVERIFY(QTest::qWaitForWindowExposed(&column));
        // Expanding fills the 400-pixel column less the layout's side margins, while Fixed keeps
        // its hint.
        QCOMPARE(full->width(), 400 - layout->contentsMargins().left() - layout->contentsMargins().right());
        QCOMPARE(natural->width(), natural->sizeHint().width());

        plain.resize(plain.sizeHint());
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        QTest::mouseClick(&plain, Qt::LeftButton);
        // One click runs the action exactly once.
        QCOMPARE(runs, 1);

        // A capsule: the corners stay clear, the middle carries the thin fill.
        QImage image(plain.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Only the button and its children are drawn, so pixels outside the capsule stay
        // transparent.
        plain.render(&image, {}, {}, QWidget::DrawChildren);
        // (1, 1) lies outside the rounded end, while the top edge's middle lies inside the fill.
        QCOMPARE(qAlpha(image.pixel(1, 1)), 0);
        QVERIFY(qAlpha(image.pixel(plain.width() / 2, 2)) > 0);

        // A plain view: the pointer resting on it changes nothing.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), plain.mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(&plain, &enter);
        QImage hovered(plain.size(), QImage::Format_ARGB32_Premultiplied);
        hovered.fill(Qt::transparent);
        plain.render(&hovered, {}, {}, QWidget::DrawChildren);
        // The image must be identical to the one before the enter event.
        QCOMPARE(hovered, image);
    }

    void blurBehindFollowsTheFields() {
        VisualEffectBlur blur(VisualEffectBlur::Material::HudWindow,
                              VisualEffectBlur::BlendingMode::BehindWindow, VisualEffectBlur::State::Active);
        // The shared hints object decides whether the window gets the blur property.
        blur.setWindowHints(&m_hints);
        // Translucent, so the tint's alpha reaches the grabbed image.
        blur.setAttribute(Qt::WA_TranslucentBackground);
        blur.resize(200, 100);
        blur.show();
        QVERIFY(QTest::qWaitForWindowExposed(&blur));
        // winId creates the native window whose properties are read.
        const quint32 window = quint32(blur.winId());
        const char* region = "_KDE_NET_WM_BLUR_BEHIND_REGION";
        // The property is set while the view blends behind the window and is active.
        QVERIFY(x11Property(window, region));
        const QColor activeTint = blur.tint();
        QVERIFY(activeTint.alpha() < 255);

        blur.setBlendingMode(VisualEffectBlur::BlendingMode::WithinWindow);
        // Blending within the window removes the property, and switching back restores it.
        QVERIFY(!x11Property(window, region));
        blur.setBlendingMode(VisualEffectBlur::BlendingMode::BehindWindow);
        QVERIFY(x11Property(window, region));

        blur.setState(VisualEffectBlur::State::Inactive);
        // The inactive state removes the property too.
        QVERIFY(!x11Property(window, region));

        // Painted as the translucent tint, rounded when asked.
        blur.setState(VisualEffectBlur::State::Active);
        blur.setCornerRadius(12);
        const QImage image = blur.grab().toImage();
        // The centre carries the tint's alpha, while radius 12 leaves the corner pixel clear.
        QCOMPARE(qAlpha(image.pixel(100, 50)), activeTint.alpha());
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    }

    void tintHidesWhatLiesBehindUnlessTheDesktopBlurs() {
        VisualEffectBlur blur(VisualEffectBlur::Material::HudWindow,
                              VisualEffectBlur::BlendingMode::BehindWindow, VisualEffectBlur::State::Active);
        blur.setWindowHints(&m_hints);
        blur.setAttribute(Qt::WA_TranslucentBackground);
        blur.resize(200, 100);
        blur.show();
        QVERIFY(QTest::qWaitForWindowExposed(&blur));
        // Needs a session whose root window does not already announce blur.
        QVERIFY(!m_hints.isBlurBehindAvailable());
        QVERIFY(!blur.isBlurring());
        const QColor dense = blur.tint();
        // Without blur from the desktop, the tint is nearly opaque.
        QVERIFY(dense.alpha() >= 250);
        QCOMPARE(qAlpha(blur.grab().toImage().pixel(100, 50)), dense.alpha());

        // A compositor that blurs, speaking the desktop's protocol: it holds the compositing
        // selection and announces the effect on the root window.
        BlurringCompositor compositor;
        compositor.announce(true);
        // QTRY_ because the change reaches the hints only while the event loop runs.
        QTRY_VERIFY(m_hints.isBlurBehindAvailable());
        QVERIFY(blur.isBlurring());
        const QColor veil = blur.tint();
        // With blur available, the tint becomes a light veil.
        QVERIFY(veil.alpha() < 200);
        // Retried until the repaint shows the veil.
        QTRY_COMPARE(qAlpha(blur.grab().toImage().pixel(100, 50)), veil.alpha());
        QVERIFY(x11Property(quint32(blur.winId()), "_KDE_NET_WM_BLUR_BEHIND_REGION"));

        // Not blurred in the material's inactive form or when blending within the window.
        blur.setState(VisualEffectBlur::State::Inactive);
        QVERIFY(!blur.isBlurring());
        // The tint depends on state, blending mode and availability together; either the inactive
        // state or blending within the window brings back the dense tint.
        QCOMPARE(blur.tint(), dense);
        blur.setState(VisualEffectBlur::State::Active);
        blur.setBlendingMode(VisualEffectBlur::BlendingMode::WithinWindow);
        QCOMPARE(blur.tint(), dense);
        blur.setBlendingMode(VisualEffectBlur::BlendingMode::BehindWindow);
        QCOMPARE(blur.tint(), veil);

        // The effect unloaded: followed by itself.
        compositor.announce(false);
        // Withdrawing the announcement alone is noticed while the window stays shown.
        QTRY_VERIFY(!m_hints.isBlurBehindAvailable());
        QCOMPARE(blur.tint(), dense);

        // A compositor that went away without withdrawing the announcement, noticed at the next show.
        compositor.announce(true);
        QTRY_VERIFY(m_hints.isBlurBehindAvailable());
        if (compositor.ownsSelection()) {
            compositor.releaseSelection();
            blur.hide();
            blur.show();
            // The announcement is still present, so showing the window again is what finds the
            // selection without an owner; checked at once, without retrying.
            QVERIFY(!m_hints.isBlurBehindAvailable());
            QCOMPARE(blur.tint(), dense);
        }
        // Leaves the root without the announcement for later slots.
        compositor.announce(false);
        QTRY_VERIFY(!m_hints.isBlurBehindAvailable());
    }

    void windowCanBeOnAllDesktops() {
        QWidget window;
        m_hints.setOnAllDesktops(&window);
        // Asked twice, yet the window ends with one desktop value and one state.
        m_hints.setOnAllDesktops(&window);
        const quint32 id = quint32(window.winId());
        QCOMPARE(x11Property(id, "_NET_WM_DESKTOP"), QList<quint32>{0xFFFFFFFF});
        QCOMPARE(x11Property(id, "_NET_WM_STATE"), QList<quint32>{x11Atom("_NET_WM_STATE_STICKY")});
    }

    // Added to the states already there, each once however often it is asked.
    void windowCanSkipTaskbarsAndPagers() {
        QWidget window;
        m_hints.setOnAllDesktops(&window);
        m_hints.setSkipTaskbar(&window);
        m_hints.setSkipTaskbar(&window);
        // The sticky state from before stays first, and skip-taskbar and skip-pager are added once
        // each despite two calls.
        QCOMPARE(x11Property(quint32(window.winId()), "_NET_WM_STATE"),
                 (QList<quint32>{x11Atom("_NET_WM_STATE_STICKY"), x11Atom("_NET_WM_STATE_SKIP_TASKBAR"),
                                 x11Atom("_NET_WM_STATE_SKIP_PAGER")}));
    }

private:
    // One hints object serves every slot, so the blur availability it follows carries over between
    // them.
    X11WindowHints m_hints;
};

// QTEST_MAIN provides a QApplication, as the widgets need one.
QTEST_MAIN(SharedControlsTest)
#include "SharedControlsTest.moc"
