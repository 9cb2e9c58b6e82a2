/*
 * Builds the bar's row of buttons: two BarShortcutButtons for area and screen capture, the chat
 * IconButton, and the ellipsis button drawn here, all centred between stretches on a capsule of
 * the panel colour. The capture buttons' key caps follow the ShortcutManager. They are set at
 * construction and again on every shortcutsChanged, with noShortcutText as the fallback text. Each
 * button's click is passed on as one of the view's signals.
 */
#include "bar/BarButtonsView.h"

#include "bar/BarShortcutButton.h"
#include "bar/BarView.h"
#include "shortcuts/ShortcutManager.h"
#include "ui/IconButton.h"
#include "ui/SvgIcon.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace wexo {

namespace {

constexpr int chatImageSize = 16;
// Twice as wide as high, so the quarter-turned symbol sits in a 16 by 16 square at the centre.
constexpr QSize moreButtonSize(32, 16);

// The vertical ellipsis: the "ellipsis" symbol turned a quarter, on a circle that is all but
// transparent so that the whole frame takes clicks.
class MoreButton : public QAbstractButton {
public:
    explicit MoreButton(QWidget* parent)
        : QAbstractButton(parent) {
        // Clicking the button never takes keyboard focus.
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(moreButtonSize);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pressed button is drawn faded, like an IconButton.
        if (isDown())
            painter.setOpacity(IconButton::pressedOpacity);
        QPainterPath circle;
        circle.addEllipse(QRectF(rect()));
        painter.fillPath(circle, QColor(0, 0, 0, 1));
        // The smaller side, 16 for 32 by 16. The painter is moved to the centre before turning, so
        // the horizontal symbol turns about the centre into a vertical one.
        const qreal side = std::min(width(), height());
        painter.translate(QRectF(rect()).center());
        painter.rotate(90);
        SvgIcon::paint(painter, QStringLiteral("ellipsis"), QRectF(-side / 2, -side / 2, side, side),
                       Theme::white());
    }
};

} // namespace

BarButtonsView::BarButtonsView(ShortcutManager& manager, int windowWidth, QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_area(new BarShortcutButton(
          tr("Area"), std::nullopt, [this] { emit areaCaptureRequested(); }, this))
    , m_screen(new BarShortcutButton(
          tr("Screen"), std::nullopt, [this] { emit screenCaptureRequested(); }, this))
    , m_chat(new IconButton(QStringLiteral("chat_bubble"), QSize(chatImageSize, chatImageSize), this))
    , m_more(new MoreButton(this)) {
    // At most windowWidth by barHeight (38); BarView centres the view at this size within its own
    // bounds.
    setMaximumSize(windowWidth, BarView::barHeight);
    m_chat->setObjectName(QStringLiteral("chat"));
    m_chat->setToolTip(tr("Chat"));
    m_chat->setAccessibleName(tr("Chat"));
    m_chat->setClipToCircle(true);
    connect(m_chat, &IconButton::clicked, this, &BarButtonsView::chatToggleRequested);
    m_more->setObjectName(QStringLiteral("more"));
    m_more->setToolTip(tr("More"));
    // The spoken name differs from the tooltip and names what the button toggles.
    m_more->setAccessibleName(tr("Preferences"));
    connect(m_more, &QAbstractButton::clicked, this, &BarButtonsView::preferencesToggleRequested);

    // The two capture buttons are nested in their own row with the same spacing as the outer row.
    auto* captures = new QHBoxLayout;
    captures->setSpacing(spacing);
    captures->addWidget(m_area);
    captures->addWidget(m_screen);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    // Stretches at both ends keep the group centred when the view is wider than its buttons.
    row->addStretch();
    row->addLayout(captures);
    row->addWidget(m_chat, 0, Qt::AlignVCenter);
    row->addWidget(m_more, 0, Qt::AlignVCenter);
    row->addStretch();

    // Fills the key caps before any change can arrive.
    refresh();
    connect(&m_manager, &ShortcutManager::shortcutsChanged, this, &BarButtonsView::refresh);
}

void BarButtonsView::refresh() {
    m_area->setShortcutDescription(m_manager.text(ShortcutName::areaShortcut(), noShortcutText));
    m_screen->setShortcutDescription(m_manager.text(ShortcutName::screenShortcut(), noShortcutText));
}

void BarButtonsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    // A radius of half the height makes a capsule; at 38 pixels high, the radius is 19.
    const qreal radius = height() / 2.0;
    capsule.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(capsule, Theme::panelColor());
}

} // namespace wexo
