/*
 * Builds the shortcuts screen of the preferences: a header with a back button and a centred title,
 * above a scrolling column. The constructor asks the manager's registry whether a global-shortcut
 * backend exists and picks one of two bodies. One body is a recorder per action plus a reset
 * button. The other is a read-only list of commands to bind by hand in the desktop's settings.
 * Recorder edits go to the manager under the action's name, and resetToDefaults writes each
 * default to the registry and reports it to the manager. m_manager is a reference used from signal
 * lambdas, so the manager must outlive this view.
 */
#include "preferences/PreferencesShortcutsView.h"

#include "shortcuts/ShortcutAction.h"
#include "shortcuts/ShortcutManager.h"
#include "shortcuts/ShortcutRecorder.h"
#include "shortcuts/ShortcutRegistry.h"
#include "ui/IconButton.h"
#include "ui/RoundedButton.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

namespace wexo {

namespace {

// Pixel measures of the layout. The header is padded only at the top and leading side, and the
// content on three sides with nothing at the bottom.
constexpr int headerTopPadding = 10;
constexpr int headerLeadingPadding = 16;
constexpr int backSymbolSize = 14;
constexpr int headlineSize = 13;
constexpr int contentPadding = 16;
constexpr int contentSpacing = 16;
constexpr int commandSpacing = 2;
constexpr int resetTopPadding = 16;

// A label in the application font at headlineSize pixels and demibold, coloured white through the
// palette's WindowText role.
QLabel* headline(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = QApplication::font();
    font.setPixelSize(headlineSize);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::white());
    label->setPalette(palette);
    return label;
}

// A white, word-wrapping label; callers that need one unbroken line switch wrapping off
// afterwards.
QLabel* text(const QString& content, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::white());
    label->setPalette(palette);
    return label;
}

} // namespace

PreferencesShortcutsView::PreferencesShortcutsView(ShortcutManager& manager, std::function<void()> onBack,
                                                   QWidget* parent)
    : QWidget(parent)
    , m_manager(manager) {
    auto* back = new IconButton(QStringLiteral("chevron.left"), QSize(backSymbolSize, backSymbolSize), this);
    back->setObjectName(QStringLiteral("back"));
    back->setToolTip(tr("Back"));
    back->setAccessibleName(tr("Back"));
    back->setTint(Theme::white());
    // onBack is moved into the lambda; an empty function is tolerated, and the click then does
    // nothing.
    connect(back, &IconButton::clicked, this, [onBack = std::move(onBack)] {
        if (onBack)
            onBack();
    });
    // The two stretches centre the headline in the space to the right of the back button, not
    // across the whole width.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(headerLeadingPadding, headerTopPadding, 0, 0);
    header->addWidget(back);
    header->addStretch();
    header->addWidget(headline(tr("Preferences"), this));
    header->addStretch();

    // Created without a parent; setWidget below reparents it to the scroll area, which then owns
    // it.
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setSpacing(contentSpacing);
    contentLayout->setContentsMargins(contentPadding, contentPadding, contentPadding, 0);
    contentLayout->addWidget(headline(tr("Shortcuts"), content));
    // The body is chosen only here, at construction, from whether the registry has a backend.
    contentLayout->addWidget(m_manager.registry().hasBackend() ? makeRecorders(content)
                                                               : makeActionCommands(content));
    contentLayout->addStretch();

    auto* scroll = new QScrollArea(this);
    scroll->setAccessibleName(tr("Shortcuts"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A resizable widget is kept at the viewport's width, so wrapped labels wrap to the panel
    // instead of needing the horizontal scroll bar, which stays off.
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    // The panel's own background shows through.
    scroll->viewport()->setAutoFillBackground(false);
    // Both the viewport and the content are left unfilled; either one filling would cover the
    // panel's background.
    content->setAutoFillBackground(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    // The scroll area takes all the height below the header.
    layout->addWidget(scroll, 1);
}

// Adds one recorder per entry of ShortcutAction::all(), in that order, each aligned to the right.
// The action's name is copied into each lambda so that it outlives the loop variable. m_recorders
// keeps the recorders for recorders().
QWidget* PreferencesShortcutsView::makeRecorders(QWidget* content) {
    auto* box = new QWidget(content);
    auto* recorders = new QVBoxLayout(box);
    recorders->setContentsMargins(0, 0, 0, 0);
    recorders->setSpacing(contentSpacing);
    for (const ShortcutAction& action : ShortcutAction::all()) {
        auto* recorder = new ShortcutRecorder(action.title, action.name, m_manager.registry(), box);
        connect(recorder, &ShortcutRecorder::shortcutChanged, this,
                [this, name = action.name](const std::optional<KeyShortcut>& shortcut) {
                    m_manager.shortcutChanged(name, shortcut);
                });
        m_recorders.append(recorder);
        recorders->addWidget(recorder, 0, Qt::AlignRight);
    }
    // A gap before the reset button. The button is a child of box and calls resetToDefaults on
    // this view.
    recorders->addSpacing(resetTopPadding);
    recorders->addWidget(new RoundedButton(
        tr("Reset to default"), std::nullopt, true, [this] { resetToDefaults(); }, box));
    return box;
}

// For each action, shows its title and a fixed-font, selectable line "wexo --action
// <commandName>". Each command label takes the action name's identifier as its object name, so it
// can be found by name.
QWidget* PreferencesShortcutsView::makeActionCommands(QWidget* content) {
    auto* box = new QWidget(content);
    box->setObjectName(QStringLiteral("actionCommands"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(contentSpacing);
    layout->addWidget(text(tr("This desktop does not let programs take global shortcuts. Bind these "
                              "commands to keys in your desktop's keyboard settings, as custom shortcuts:"),
                           box));
    // Each command on a line of its own under its action, never wrapped: it is copied as it stands.
    auto* commands = new QVBoxLayout;
    commands->setSpacing(contentSpacing);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const ShortcutAction& action : ShortcutAction::all()) {
        auto* entry = new QVBoxLayout;
        entry->setSpacing(commandSpacing);
        entry->addWidget(text(action.title, box));
        // Switches off the wrapping that text() turned on, and uses the system fixed font so that
        // the command reads exactly as typed.
        QLabel* command = text(QStringLiteral("wexo --action %1").arg(action.commandName), box);
        command->setObjectName(action.name.identifier());
        command->setWordWrap(false);
        command->setFont(fixed);
        command->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        entry->addWidget(command);
        commands->addLayout(entry);
    }
    layout->addLayout(commands);
    return box;
}

// Skips an action only when both the registry and the manager already hold its default. Otherwise
// it writes the registry first and then tells the manager, so a manager that disagrees with the
// registry is also brought back to the default.
void PreferencesShortcutsView::resetToDefaults() {
    ShortcutRegistry& registry = m_manager.registry();
    for (const ShortcutAction& action : ShortcutAction::all()) {
        const ShortcutName& name = action.name;
        const KeyShortcut& shortcut = action.defaultShortcut;
        if (registry.shortcut(name) == shortcut && m_manager.shortcuts().value(name) == shortcut)
            continue;
        registry.setShortcut(name, shortcut);
        m_manager.shortcutChanged(name, shortcut);
    }
}

} // namespace wexo
