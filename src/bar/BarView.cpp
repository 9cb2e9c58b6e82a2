#include "bar/BarView.h"

#include "bar/BarButtonsView.h"
#include "ui/VisualEffectBlur.h"
#include "ui/X11WindowHints.h"

#include <QMouseEvent>
#include <QWindow>

namespace wexo {

BarView::BarView(ShortcutManager& manager, int windowWidth, QWidget* parent)
    : QWidget(parent)
    , m_windowWidth(windowWidth)
    , m_blur(new VisualEffectBlur(VisualEffectBlur::Material::HudWindow,
                                  VisualEffectBlur::BlendingMode::BehindWindow,
                                  VisualEffectBlur::State::Active, this))
    , m_buttons(new BarButtonsView(manager, windowWidth, this)) {
    setWindowTitle(tr("Wexo"));
    setAttribute(Qt::WA_TranslucentBackground);
}

void BarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A capsule: both layers are rounded by half the height.
    m_blur->setGeometry(rect());
    m_blur->setCornerRadius(height() / 2.0);
    QRect buttons(QPoint(), m_buttons->maximumSize().boundedTo(size()));
    buttons.moveCenter(rect().center());
    m_buttons->setGeometry(buttons);
}

void BarView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (isWindow())
        X11WindowHints::setOnAllDesktops(this);
}

void BarView::mousePressEvent(QMouseEvent* event) {
    if (!isWindow() || event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // The window manager moves the window where it can; otherwise it follows the pointer here.
    if (!windowHandle()->startSystemMove())
        m_dragOffset = event->globalPosition().toPoint() - pos();
    event->accept();
}

void BarView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragOffset || !(event->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    move(event->globalPosition().toPoint() - *m_dragOffset);
    event->accept();
}

void BarView::mouseReleaseEvent(QMouseEvent* event) {
    m_dragOffset.reset();
    QWidget::mouseReleaseEvent(event);
}

} // namespace wexo
