/*
 * The root of the bar's window holds a blur layer and the buttons view as children, with a
 * BackgroundDrag attached. resizeEvent stretches the blur over the whole widget and centres the
 * buttons. The window hints are applied only when the view is shown as a top-level window.
 */
#include "bar/BarView.h"

#include "bar/BarButtonsView.h"
#include "ui/BackgroundDrag.h"
#include "ui/VisualEffectBlur.h"
#include "ui/WindowHints.h"

namespace wexo {

BarView::BarView(ShortcutManager& manager, int windowWidth, WindowHints& windowHints, QWidget* parent)
    : QWidget(parent)
    , m_windowWidth(windowWidth)
    , m_windowHints(windowHints)
    , m_blur(new VisualEffectBlur(VisualEffectBlur::Material::HudWindow,
                                  VisualEffectBlur::BlendingMode::BehindWindow,
                                  VisualEffectBlur::State::Active, this))
    , m_buttons(new BarButtonsView(manager, windowWidth, this)) {
    setWindowTitle(tr("Wexo"));
    // The widget's own background is not painted, so only the rounded blur shows.
    setAttribute(Qt::WA_TranslucentBackground);
    m_blur->setWindowHints(&m_windowHints);
    new BackgroundDrag(this);
}

void BarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A capsule: both layers are rounded by half the height.
    m_blur->setGeometry(rect());
    m_blur->setCornerRadius(height() / 2.0);
    // The buttons' maximum size is cut down to the widget's size and then centred; a wider window
    // leaves equal margins on both sides.
    QRect buttons(QPoint(), m_buttons->maximumSize().boundedTo(size()));
    buttons.moveCenter(rect().center());
    m_buttons->setGeometry(buttons);
}

void BarView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A view embedded as a child in another widget skips the hints.
    if (isWindow()) {
        m_windowHints.setOnAllDesktops(this);
        m_windowHints.setSkipTaskbar(this);
    }
}

} // namespace wexo
