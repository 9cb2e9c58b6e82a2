/*
 * Builds the preferences home screen from top to bottom: one ShortcutPanel for each action of
 * ShortcutAction::inMainScreenOrder(), the start-at-login row, a stretch, three buttons and, when
 * known, the version. The panels are kept in m_panels in that same order, and refresh() pairs them
 * by index with a fresh inMainScreenOrder() whenever the manager reports a change. The
 * start-at-login switch is set back from StartAtLogin::shared() after every click and every change
 * notice, so it shows the entry's real state, not just the last click.
 */
#include "preferences/PreferencesHomeView.h"

#include "core/BuildConfig.h"
#include "preferences/StartAtLogin.h"
#include "shortcuts/ShortcutAction.h"
#include "shortcuts/ShortcutManager.h"
#include "shortcuts/ShortcutPanel.h"
#include "ui/RoundedButton.h"
#include "ui/Theme.h"
#include "ui/ToggleSwitch.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <utility>

namespace wexo {

namespace {

// Pixel spacings of the layouts below; the panel column and the buttons share horizontalPadding so
// their edges line up.
constexpr int spacing = 16;
constexpr int topPadding = 16;
constexpr int panelSpacing = 12;
constexpr int panelsTopPadding = 20;
constexpr int horizontalPadding = 20;
constexpr int buttonSpacing = 12;
constexpr int bottomPadding = 20;
// A pixel size, applied with setPixelSize, not a point size.
constexpr int versionTextSize = 10;
constexpr int versionTopPadding = 4;
// The start-at-login row has the paddings of a shortcut panel.
constexpr int rowHorizontalPadding = 12;
constexpr int rowVerticalPadding = 5;

// The grey of secondary system text.
QColor versionColour() {
    return QColor(142, 142, 147);
}

} // namespace

PreferencesHomeView::PreferencesHomeView(ShortcutManager& manager, std::function<void()> onPreferencesTapped,
                                         QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_onPreferencesTapped(std::move(onPreferencesTapped)) {
    // The panel column has no bottom margin; the stretch in the outer layout separates it from the
    // buttons.
    auto* panels = new QVBoxLayout;
    panels->setSpacing(panelSpacing);
    panels->setContentsMargins(horizontalPadding, panelsTopPadding, horizontalPadding, 0);
    for (const ShortcutAction& action : ShortcutAction::inMainScreenOrder()) {
        // A shortcut without a binding shows noShortcutText, an em dash.
        auto* panel = new ShortcutPanel(action.title, m_manager.text(action.name, noShortcutText), this);
        m_panels.append(panel);
        panels->addWidget(panel);
    }
    // Added after the loop and kept out of m_panels, so m_panels holds only shortcut panels that
    // refresh() can index by action.
    panels->addWidget(makeStartAtLoginRow());

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(buttonSpacing);
    buttons->setContentsMargins(horizontalPadding, 0, horizontalPadding, bottomPadding);
    buttons->addWidget(new RoundedButton(
        tr("Logout"), std::nullopt, true, [this] { emit logoutRequested(); }, this));
    buttons->addWidget(new RoundedButton(
        tr("Preferences"), std::nullopt, true,
        [this] {
            // With no callback the Preferences button does nothing instead of throwing
            // std::bad_function_call.
            if (m_onPreferencesTapped)
                m_onPreferencesTapped();
        },
        this));
    buttons->addWidget(new RoundedButton(
        tr("Quit"), std::nullopt, true, [this] { emit quitRequested(); }, this));
    // No label at all, not an empty one, when the version is unknown, so the layout shows no blank
    // gap.
    if (const QString version = versionText(); !version.isEmpty()) {
        auto* label = new QLabel(version, this);
        label->setObjectName(QStringLiteral("version"));
        QFont font = QApplication::font();
        font.setPixelSize(versionTextSize);
        label->setFont(font);
        // The grey is set through this label's own palette, so only the version text changes
        // colour.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, versionColour());
        label->setPalette(palette);
        label->setAlignment(Qt::AlignHCenter);
        label->setContentsMargins(0, versionTopPadding, 0, 0);
        buttons->addWidget(label);
    }

    // Passing this installs the layout on the widget; the nested layouts and their widgets are
    // reparented to it when added.
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(spacing);
    layout->setContentsMargins(0, topPadding, 0, 0);
    layout->addLayout(panels);
    // The stretch takes any spare height, pinning the buttons to the bottom when the window is
    // taller than its content.
    layout->addStretch();
    layout->addLayout(buttons);

    // Only the panels' descriptions are refreshed; no panel is added or removed after
    // construction.
    connect(&m_manager, &ShortcutManager::shortcutsChanged, this, &PreferencesHomeView::refresh);
}

QString PreferencesHomeView::versionText() {
    const QString version = BuildConfig::version();
    const QString build = BuildConfig::buildNumber();
    if (version.isEmpty() || build.isEmpty())
        return {};
    return tr("Version %1 (%2)").arg(version, build);
}

QWidget* PreferencesHomeView::makeStartAtLoginRow() {
    StartAtLogin& startAtLogin = StartAtLogin::shared();
    auto* row = new QWidget(this);
    auto* title = new QLabel(tr("Start at login"), row);
    title->setFont(Theme::font(Theme::textSize));
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, Theme::white());
    title->setPalette(palette);
    m_startAtLoginSwitch = new ToggleSwitch(row);
    m_startAtLoginSwitch->setObjectName(QStringLiteral("startAtLogin"));
    // The switch takes the title as its accessible name, and setBuddy ties the label to it.
    m_startAtLoginSwitch->setAccessibleName(title->text());
    title->setBuddy(m_startAtLoginSwitch);
    m_startAtLoginSwitch->setChecked(startAtLogin.isEnabled());
    // A click asks StartAtLogin to change to the switch's new checked state.
    connect(m_startAtLoginSwitch, &QAbstractButton::clicked, &startAtLogin, &StartAtLogin::setEnabled);
    // A failed write, or a change made elsewhere, shows as the entry really is.
    connect(&startAtLogin, &StartAtLogin::isEnabledChanged, m_startAtLoginSwitch,
            [this, &startAtLogin] { m_startAtLoginSwitch->setChecked(startAtLogin.isEnabled()); });
    // Connected after the setEnabled connection, so it runs second and puts the switch back to
    // what StartAtLogin reports; if the write failed and no change notice followed, the switch
    // returns to its old position.
    connect(m_startAtLoginSwitch, &QAbstractButton::clicked, this,
            [this, &startAtLogin] { m_startAtLoginSwitch->setChecked(startAtLogin.isEnabled()); });

    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(rowHorizontalPadding, rowVerticalPadding, rowHorizontalPadding,
                               rowVerticalPadding);
    layout->addWidget(title);
    layout->addStretch();
    layout->addWidget(m_startAtLoginSwitch);
    return row;
}

void PreferencesHomeView::refresh() {
    const QList<ShortcutAction> actions = ShortcutAction::inMainScreenOrder();
    // Index i pairs panel i with action i, so inMainScreenOrder() must return the same actions in
    // the same order as at construction.
    for (qsizetype i = 0; i < actions.size(); ++i)
        m_panels[i]->setShortcutDescription(m_manager.text(actions[i].name, noShortcutText));
}

} // namespace wexo
