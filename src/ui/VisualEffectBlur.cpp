#include "VisualEffectBlur.h"

#include "RoundedPanel.h"
#include "WindowHints.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

namespace wexo {

VisualEffectBlur::VisualEffectBlur(Material material, BlendingMode blendingMode, State state, QWidget* parent)
    : QWidget(parent)
    , m_material(material)
    , m_blendingMode(blendingMode)
    , m_state(state) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VisualEffectBlur::setMaterial(Material material) {
    m_material = material;
    apply();
}

void VisualEffectBlur::setBlendingMode(BlendingMode blendingMode) {
    m_blendingMode = blendingMode;
    apply();
}

void VisualEffectBlur::setState(State state) {
    m_state = state;
    apply();
}

void VisualEffectBlur::setCornerRadius(qreal radius) {
    m_cornerRadius = radius;
    update();
}

bool VisualEffectBlur::isEffectActive() const {
    switch (m_state) {
    case State::Active:
        return true;
    case State::Inactive:
        return false;
    case State::FollowsWindowActiveState:
        return isActiveWindow();
    }
    return false;
}

bool VisualEffectBlur::isBlurring() const {
    return m_blendingMode == BlendingMode::BehindWindow && isEffectActive() && m_windowHints &&
           m_windowHints->isBlurBehindAvailable();
}

QColor VisualEffectBlur::tint() const {
    switch (m_material) {
    case Material::HudWindow:
        // A dark grey veil over the blur. Unblurred, black text on a white page behind it would
        // stay readable through that veil (and the panel colour on top): almost opaque instead.
        return isBlurring() ? QColor(30, 30, 32, 190) : QColor(30, 30, 32, 250);
    }
    return {};
}

void VisualEffectBlur::setWindowHints(WindowHints* hints) {
    if (m_windowHints)
        disconnect(m_windowHints, nullptr, this, nullptr);
    m_windowHints = hints;
    if (m_windowHints)
        connect(m_windowHints, &WindowHints::blurBehindAvailableChanged, this, qOverload<>(&QWidget::update));
    apply();
}

void VisualEffectBlur::apply() {
    // Only once the window exists: asking earlier would create a native window for it.
    if (m_windowHints && window()->windowHandle())
        m_windowHints->setBlurBehind(window(),
                                     m_blendingMode == BlendingMode::BehindWindow && isEffectActive());
    update();
}

void VisualEffectBlur::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The compositor may have changed while the window was hidden.
    if (m_windowHints)
        m_windowHints->refreshBlurBehind();
    apply();
}

void VisualEffectBlur::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && m_state == State::FollowsWindowActiveState)
        apply();
}

void VisualEffectBlur::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    fillRoundedPanel(painter, rect(), m_cornerRadius, tint(), event->region());
}

} // namespace wexo
