/*
 * Draws the preferences panel and switches between the home and shortcuts screens by sliding them.
 * Both screens are full-panel children. One rests at the origin and the other one panel width off
 * to its side, as restingPlace computes from m_screen. setScreen sets the endpoints of both
 * position animations in m_slide and shows both screens for the slide; the finished handler then
 * hides the one out of view. A resize stops the slide and snaps the screens into place. The close
 * button, with a painted shadow, hides the top-level window, and Escape clicks it.
 */
#include "preferences/PreferencesView.h"

#include "preferences/PreferencesHomeView.h"
#include "preferences/PreferencesShortcutsView.h"
#include "ui/BackgroundDrag.h"
#include "ui/IconButton.h"
#include "ui/Theme.h"
#include "ui/WindowHints.h"

#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QRadialGradient>
#include <QShortcut>
#include <QWindow>

namespace wexo {

namespace {

// The close symbol sits in a disc 14 + 2 × 6 = 26 pixels wide, placed 10 pixels from the top and
// right edges. The shadow reaches 2 × closeShadowRadius beyond the disc.
constexpr int closeSymbolSize = 14;
constexpr int closeSymbolPadding = 6;
constexpr int closeButtonMargin = 10;
constexpr qreal closeShadowOpacity = 0.33;
constexpr qreal closeShadowRadius = 1;

// The ultra-thin material: a dark veil that lets the desktop show through.
QColor panelMaterial() {
    return QColor(38, 38, 42, 215);
}

QColor closeButtonMaterial() {
    return QColor(70, 70, 76, 200);
}

// The close button's shadow: a soft dark edge around its disc, which is as wide as the button.
void paintCloseShadow(QPainter& painter, const QRectF& disc) {
    QColor shadow(Qt::black);
    shadow.setAlphaF(float(closeShadowOpacity));
    const qreal discRadius = disc.width() / 2;
    const qreal outerRadius = discRadius + 2 * closeShadowRadius;
    QRadialGradient gradient(disc.center(), outerRadius);
    gradient.setColorAt(0, shadow);
    gradient.setColorAt(discRadius / outerRadius, shadow);
    gradient.setColorAt(1, Qt::transparent);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(disc.center(), outerRadius, outerRadius);
}

} // namespace

// The screens' callbacks capture this and call setScreen later, on a click. The members are
// created in declaration order, so m_slide exists before the loop below uses it.
PreferencesView::PreferencesView(ShortcutManager& manager, WindowHints& windowHints, QWidget* parent)
    : QWidget(parent)
    , m_windowHints(windowHints)
    , m_home(new PreferencesHomeView(
          manager, [this] { setScreen(PreferencesScreen::Shortcuts); }, this))
    , m_shortcuts(new PreferencesShortcutsView(
          manager, [this] { setScreen(PreferencesScreen::Main); }, this))
    , m_closeButton(
          new IconButton(QStringLiteral("chevron.down"), QSize(closeSymbolSize, closeSymbolSize), this))
    , m_slide(new QParallelAnimationGroup(this)) {
    setWindowTitle(tr("Preferences"));
    // With a translucent background, the corners outside paintEvent's rounded rectangle stay
    // see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(panelWidth, panelHeight);
    new BackgroundDrag(this);

    // One position animation per screen. setScreen reaches them by index, so the home screen's
    // animation must stay at index 0 and the shortcuts screen's at index 1.
    for (QWidget* screen : {static_cast<QWidget*>(m_home), static_cast<QWidget*>(m_shortcuts)}) {
        auto* animation = new QPropertyAnimation(screen, "pos", m_slide);
        animation->setDuration(slideDurationMs);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        m_slide->addAnimation(animation);
    }
    // The screen that slid out stays out of the focus chain.
    connect(m_slide, &QAbstractAnimation::finished, this, [this] {
        m_home->setVisible(m_screen == PreferencesScreen::Main);
        m_shortcuts->setVisible(m_screen == PreferencesScreen::Shortcuts);
    });

    m_closeButton->setObjectName(QStringLiteral("close"));
    m_closeButton->setToolTip(tr("Close"));
    m_closeButton->setAccessibleName(tr("Close"));
    m_closeButton->setTint(Theme::white());
    // The disc diameter is 14 + 2 × 6 = 26.
    m_closeButton->setDisc(closeButtonMaterial(), closeSymbolSize + 2 * closeSymbolPadding);
    // Hides the top-level window rather than closing it.
    connect(m_closeButton, &IconButton::clicked, this, [this] { window()->hide(); });
    // Escape closes as the close button does (a recorder that is listening takes it first).
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape goes through click, so it takes the same hiding path as the button.
    connect(escape, &QShortcut::activated, m_closeButton, &QAbstractButton::click);

    // Main is the starting screen, so the shortcuts screen starts both off to its side and hidden.
    placeScreens();
    m_shortcuts->hide();
}

bool PreferencesView::isSliding() const {
    return m_slide->state() == QAbstractAnimation::Running;
}

// With a 280-wide panel in a left-to-right layout, a hidden main screen rests at (280, 0) and a
// hidden shortcuts screen at (-280, 0); right to left mirrors both.
QPoint PreferencesView::restingPlace(PreferencesScreen screen, bool shown) const {
    if (shown)
        return {0, 0};
    // Leading is left in a left-to-right layout.
    const int trailing = isRightToLeft() ? -width() : width();
    return {screen == PreferencesScreen::Main ? trailing : -trailing, 0};
}

void PreferencesView::placeScreens() {
    m_home->setGeometry(
        QRect(restingPlace(PreferencesScreen::Main, m_screen == PreferencesScreen::Main), size()));
    m_shortcuts->setGeometry(
        QRect(restingPlace(PreferencesScreen::Shortcuts, m_screen == PreferencesScreen::Shortcuts), size()));
    m_closeButton->move(width() - closeButtonMargin - m_closeButton->width(), closeButtonMargin);
    m_closeButton->raise();
}

// Each animation starts from where its screen rests for the previous screen. A switch during a
// slide therefore jumps the screens to those places rather than continuing from where they are.
// For example, going from Main to Shortcuts left to right moves home from (0, 0) to (280, 0) and
// shortcuts from (-280, 0) to (0, 0).
void PreferencesView::setScreen(PreferencesScreen screen) {
    if (screen == m_screen)
        return;
    m_slide->stop();
    const PreferencesScreen previous = m_screen;
    m_screen = screen;
    // Captures previous and screen by reference, which is valid because the lambda is only called
    // within this function.
    const auto animate = [&](int index, PreferencesScreen which) {
        auto* animation = static_cast<QPropertyAnimation*>(m_slide->animationAt(index));
        animation->setStartValue(restingPlace(which, which == previous));
        animation->setEndValue(restingPlace(which, which == screen));
    };
    animate(0, PreferencesScreen::Main);
    animate(1, PreferencesScreen::Shortcuts);
    // Both screens must be visible while they slide; the finished handler hides the one that left.
    m_home->show();
    m_shortcuts->show();
    m_slide->start();
    // Emitted when the slide starts, not when it ends.
    emit screenChanged();
}

// The resting places depend on the width, so a resize drops any slide and snaps the screens and
// the close button into place.
void PreferencesView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_slide->stop();
    placeScreens();
}

// Fills only the rounded rectangle, and the corners stay transparent. The shadow is painted on
// this widget, beneath the child close button.
void PreferencesView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(panel, panelMaterial());
    paintCloseShadow(painter, m_closeButton->geometry());
}

// The window hints apply only when this view is a top-level window, and they are applied again on
// every showing.
void PreferencesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (isWindow()) {
        m_windowHints.setOnAllDesktops(this);
        m_windowHints.setSkipTaskbar(this);
        m_windowHints.setBlurBehind(this, true);
    }
}

} // namespace wexo
