#include "preferences/PreferencesHomeView.h"

#include "auth/AuthClient.h"
#include "core/AppNotifications.h"
#include "core/BuildConfig.h"
#include "preferences/PreferencesWindowController.h"
#include "shortcuts/ShortcutManager.h"
#include "shortcuts/ShortcutPanel.h"
#include "ui/RoundedButton.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <utility>

namespace wexo {

namespace {

constexpr int spacing = 16;
constexpr int topPadding = 16;
constexpr int panelSpacing = 12;
constexpr int panelsTopPadding = 20;
constexpr int horizontalPadding = 20;
constexpr int buttonSpacing = 12;
constexpr int bottomPadding = 20;
constexpr int versionTextSize = 10;
constexpr int versionTopPadding = 4;

// The grey of secondary system text.
QColor versionColour() {
    return QColor(142, 142, 147);
}

struct PanelEntry {
    QString title;
    ShortcutName name;
};

QList<PanelEntry> panelEntries() {
    return {
        {QStringLiteral("Area"), ShortcutName::areaShortcut()},
        {QStringLiteral("Screen"), ShortcutName::screenShortcut()},
        {QStringLiteral("Show / hide chat"), ShortcutName::showHideChatShortcut()},
        {QStringLiteral("Show / hide app"), ShortcutName::showHideAppShortcut()},
    };
}

} // namespace

PreferencesHomeView::PreferencesHomeView(ShortcutManager& manager, std::function<void()> onPreferencesTapped,
                                         QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_onPreferencesTapped(std::move(onPreferencesTapped)) {
    auto* panels = new QVBoxLayout;
    panels->setSpacing(panelSpacing);
    panels->setContentsMargins(horizontalPadding, panelsTopPadding, horizontalPadding, 0);
    for (const PanelEntry& entry : panelEntries()) {
        auto* panel = new ShortcutPanel(entry.title, m_manager.text(entry.name, noShortcutText), this);
        m_panels.append(panel);
        panels->addWidget(panel);
    }

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(buttonSpacing);
    buttons->setContentsMargins(horizontalPadding, 0, horizontalPadding, bottomPadding);
    buttons->addWidget(new RoundedButton(QStringLiteral("Logout"), std::nullopt, true, &logout, this));
    buttons->addWidget(new RoundedButton(
        QStringLiteral("Preferences"), std::nullopt, true,
        [this] {
            if (m_onPreferencesTapped)
                m_onPreferencesTapped();
        },
        this));
    buttons->addWidget(new RoundedButton(
        QStringLiteral("Quit"), std::nullopt, true, [] { QCoreApplication::quit(); }, this));
    if (const QString version = versionText(); !version.isEmpty()) {
        auto* label = new QLabel(version, this);
        label->setObjectName(QStringLiteral("version"));
        QFont font = QApplication::font();
        font.setPixelSize(versionTextSize);
        label->setFont(font);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, versionColour());
        label->setPalette(palette);
        label->setAlignment(Qt::AlignHCenter);
        label->setContentsMargins(0, versionTopPadding, 0, 0);
        buttons->addWidget(label);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(spacing);
    layout->setContentsMargins(0, topPadding, 0, 0);
    layout->addLayout(panels);
    layout->addStretch();
    layout->addLayout(buttons);

    connect(&m_manager, &ShortcutManager::shortcutsChanged, this, &PreferencesHomeView::refresh);
}

QString PreferencesHomeView::versionText() {
    const QString version = BuildConfig::version();
    const QString build = BuildConfig::buildNumber();
    if (version.isEmpty() || build.isEmpty())
        return {};
    return QStringLiteral("Version %1 (%2)").arg(version, build);
}

void PreferencesHomeView::refresh() {
    const QList<PanelEntry> entries = panelEntries();
    for (qsizetype i = 0; i < entries.size(); ++i)
        m_panels[i]->setShortcutDescription(m_manager.text(entries[i].name, noShortcutText));
}

void PreferencesHomeView::logout() {
    AuthClient().signOut();
    AppNotifications::shared().postAuthStatusChanged();
    if (QWidget* window = PreferencesWindowController::shared().window())
        window->hide();
}

} // namespace wexo
