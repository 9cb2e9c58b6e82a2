/*
 * Edits one named global shortcut through a button field and a red hint label below it. A click,
 * Space or Return starts recording: the registry drops its grabs, and key presses reach this
 * widget instead of application shortcuts or focus moves. The next allowed combination goes to the
 * registry through store(); Escape or focus loss cancels, and Backspace or Delete unbinds. The
 * registry's bindingChanged and grabStatusChanged signals call refresh(), which redraws the field
 * and shows any grab problem. m_recording must be cleared before the registry is touched again,
 * because the registry skips regrabs while recording is on.
 */
#include "shortcuts/ShortcutRecorder.h"

#include "shortcuts/ShortcutManager.h"
#include "shortcuts/ShortcutRegistry.h"
#include "shortcuts/ShortcutRow.h"
#include "ui/Theme.h"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace wexo {

namespace {

// The field keeps this width whether it shows a combination, "Type shortcut" or held modifiers.
constexpr int fieldWidth = 120;
constexpr int hintTextSize = 11;
constexpr qreal focusRingWidth = 2;
constexpr qreal focusRingRadius = 6;
// Only these modifiers are recorded; keypad and group-switch bits are masked off, so a keypad key
// is stored by its key alone.
constexpr Qt::KeyboardModifiers roleModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// A press of any key listed here only updates the held-modifier display. Key_unknown is included,
// so a key Qt cannot name is never stored.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Mode_switch:
    case Qt::Key_unknown:
        return true;
    default:
        return false;
    }
}

// Screen readers present a recorder as the button it acts as.
QAccessibleInterface* recorderAccessible(const QString& className, QObject* object) {
    // Other classes get nullptr, which leaves them to the other accessibility factories.
    if (className == QLatin1String(ShortcutRecorder::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Button);
    return nullptr;
}

// Empty for Grabbed, and refresh() then hides the hint.
QString grabProblem(GrabStatus status) {
    switch (status) {
    case GrabStatus::Grabbed:
        return {};
    case GrabStatus::HeldByOtherClient:
        return ShortcutRecorder::tr("Used by another program: not active");
    case GrabStatus::NoSuchKey:
        return ShortcutRecorder::tr("Not on this keyboard layout: not active");
    case GrabStatus::NoSuchModifier:
        return ShortcutRecorder::tr("Modifier not on this keyboard: not active");
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

} // namespace

ShortcutRecorder::ShortcutRecorder(const QString& title, const ShortcutName& name, ShortcutRegistry& registry,
                                   QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_registry(registry)
    , m_field(new QPushButton(this))
    , m_hint(new QLabel(this)) {
    // The function-local static runs its lambda once per process, so the factory is installed by
    // the first recorder only.
    static const bool accessibleFactoryInstalled = [] {
        QAccessible::installFactory(recorderAccessible);
        return true;
    }();
    Q_UNUSED(accessibleFactoryInstalled);
    // The recorder, not the button, takes the focus (the button is NoFocus below), so key events
    // reach keyPressEvent and the focus ring is drawn here.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);

    auto* titleLabel = new QLabel(title, this);
    titleLabel->setFont(Theme::font(Theme::textSize));
    m_field->setObjectName(QStringLiteral("field"));
    m_field->setFocusPolicy(Qt::NoFocus);
    m_field->setFixedWidth(fieldWidth);
    m_field->setFont(Theme::font(Theme::textSize));
    m_hint->setObjectName(QStringLiteral("hint"));
    m_hint->setFont(Theme::font(hintTextSize));
    QPalette hintPalette = m_hint->palette();
    hintPalette.setColor(QPalette::WindowText, Theme::red());
    m_hint->setPalette(hintPalette);
    m_hint->setAlignment(Qt::AlignRight);
    m_hint->setWordWrap(true);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(titleLabel);
    row->addStretch();
    row->addWidget(m_field);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addLayout(row);
    layout->addWidget(m_hint);

    // The same button both starts and cancels recording.
    connect(m_field, &QPushButton::clicked, this,
            [this] { m_recording ? stopRecording() : startRecording(); });
    // Changes for other names are ignored. During recording, refresh() is skipped so that it does
    // not overwrite the "Type shortcut" text.
    const auto refreshFor = [this](const ShortcutName& changed) {
        if (changed == m_name && !m_recording)
            refresh();
    };
    connect(&m_registry, &ShortcutRegistry::bindingChanged, this, refreshFor);
    connect(&m_registry, &ShortcutRegistry::grabStatusChanged, this, refreshFor);
    refresh();
}

// Without this, a recorder destroyed while listening would leave the registry with no grabs held.
ShortcutRecorder::~ShortcutRecorder() {
    if (m_recording)
        m_registry.setRecording(false);
}

void ShortcutRecorder::startRecording() {
    // Focus first: a recorder that was listening stops before this one starts.
    setFocus(Qt::MouseFocusReason);
    // The flag is set before setRecording, so the hint and field below describe the recording
    // state.
    m_recording = true;
    m_registry.setRecording(true);
    m_hint->clear();
    m_hint->hide();
    showModifiers(Qt::NoModifier);
}

void ShortcutRecorder::stopRecording() {
    // Focus loss calls this after a store or a cancel too; the guard keeps the registry from being
    // told twice.
    if (!m_recording)
        return;
    m_recording = false;
    m_registry.setRecording(false);
    refresh();
}

void ShortcutRecorder::store(const std::optional<KeyShortcut>& shortcut) {
    // Recording is switched off first because regrab() returns early while recording. Otherwise
    // setShortcut would not take the new combination, and its bindingChanged would not reach
    // refresh().
    m_recording = false;
    m_registry.setRecording(false);
    m_registry.setShortcut(m_name, shortcut);
    refresh();
    emit shortcutChanged(shortcut);
}

// m_recording stays true, so the next press is judged afresh.
void ShortcutRecorder::refuse(const QString& reason) {
    m_hint->setText(reason);
    m_hint->show();
    showModifiers(Qt::NoModifier);
}

void ShortcutRecorder::showModifiers(Qt::KeyboardModifiers modifiers) {
    // Builds a shortcut with no key only to turn Qt's modifier bits into the registry's modifier
    // set. With none held the field reads "Type shortcut"; otherwise it shows the symbols followed
    // by "…".
    const KeyShortcut held = KeyShortcut::fromKeyCombination(QKeyCombination(modifiers, Qt::Key_unknown));
    const QString glyphs = ShortcutManager::modifierSymbols(held.modifiers);
    m_field->setText(glyphs.isEmpty() ? tr("Type shortcut") : glyphs + QStringLiteral("…"));
    setAccessibleDescription(tr("Type shortcut"));
    m_field->setAccessibleName(accessibleDescription());
}

// Shows the stored combination, or "Record shortcut" when there is none. Only a real combination
// is passed through ShortcutRow::spokenText so screen readers hear key names.
void ShortcutRecorder::refresh() {
    const std::optional<KeyShortcut> shortcut = m_registry.shortcut(m_name);
    m_field->setText(shortcut ? ShortcutManager::displayString(*shortcut, m_registry)
                              : tr("Record shortcut"));
    setAccessibleDescription(shortcut ? ShortcutRow::spokenText(m_field->text()) : m_field->text());
    m_field->setAccessibleName(accessibleDescription());
    const std::optional<GrabStatus> status = m_registry.grabStatus(m_name);
    // No status (unbound, or no backend) and Grabbed both give an empty hint, which is then
    // hidden.
    m_hint->setText(status ? grabProblem(*status) : QString());
    m_hint->setVisible(!m_hint->text().isEmpty());
}

bool ShortcutRecorder::event(QEvent* event) {
    // While recording every combination is ours, not an application shortcut's.
    if (m_recording && event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the combination as an ordinary key press to
        // keyPressEvent.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

bool ShortcutRecorder::focusNextPrevChild(bool next) {
    // Tab is a key to record, not a focus move, while recording.
    return m_recording ? false : QWidget::focusNextPrevChild(next);
}

void ShortcutRecorder::keyPressEvent(QKeyEvent* event) {
    if (!m_recording) {
        // From the keyboard, Space or Return starts recording as a click does.
        if (event->modifiers() == Qt::NoModifier &&
            (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
             event->key() == Qt::Key_Enter)) {
            event->accept();
            startRecording();
            return;
        }
        QWidget::keyPressEvent(event);
        return;
    }
    // During recording every press is consumed, including refused ones.
    event->accept();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & roleModifiers;
    const int key = event->key();
    // A lone modifier press updates the display, e.g. holding Ctrl shows its symbol and "…".
    if (isModifierKey(key)) {
        showModifiers(modifiers);
        return;
    }
    // Escape with a modifier is not a cancel and goes on to be checked as a combination.
    if (modifiers == Qt::NoModifier && key == Qt::Key_Escape) {
        stopRecording();
        return;
    }
    if (modifiers == Qt::NoModifier && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
        store(std::nullopt);
        return;
    }
    const KeyShortcut pressed = KeyShortcut::fromKeyCombination(QKeyCombination(modifiers, Qt::Key(key)));
    // For example Shift+A or a plain F5 is refused here, and recording continues.
    if (!pressed.isAllowedGlobally()) {
        refuse(tr("Add ⌃, ⌥ or ⌘ to the key"));
        return;
    }
    // Stored, it would not read back at the next start.
    if (!pressed.isStorable()) {
        refuse(tr("This key cannot be saved: choose another"));
        return;
    }
    store(pressed);
}

// Releasing a modifier redraws the held set, so letting go of every modifier returns the field to
// "Type shortcut".
void ShortcutRecorder::keyReleaseEvent(QKeyEvent* event) {
    if (!m_recording) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    event->accept();
    showModifiers(event->modifiers() & roleModifiers);
}

void ShortcutRecorder::focusInEvent(QFocusEvent* event) {
    // Repaints so the focus ring can appear.
    update();
    QWidget::focusInEvent(event);
}

void ShortcutRecorder::focusOutEvent(QFocusEvent* event) {
    // Losing focus always ends recording, which brings the registry's grabs back.
    stopRecording();
    update();
    QWidget::focusOutEvent(event);
}

void ShortcutRecorder::paintEvent(QPaintEvent*) {
    // The ring is drawn only when the focus came from the keyboard, not from a click.
    if (!hasFocus() || !window()->testAttribute(Qt::WA_KeyboardFocusChange))
        return;
    // The keyboard focus: a ring around the field.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::blue(), focusRingWidth));
    // With a 2-pixel pen, the rectangle grows by 1 pixel on each side, so the stroke lies just
    // outside the button's edge.
    const qreal inset = focusRingWidth / 2;
    painter.drawRoundedRect(QRectF(m_field->geometry()).adjusted(-inset, -inset, inset, inset),
                            focusRingRadius, focusRingRadius);
}

} // namespace wexo
