#include "app/WexoApp.h"

#include "app/AppState.h"
#include "app/FirstExpose.h"
#include "auth/SessionService.h"
#include "core/AnalyticsClient.h"
#include "core/AnalyticsManager.h"
#include "core/BuildConfig.h"
#include "core/CrashReporter.h"
#include "shortcuts/ShortcutAction.h"
#include "shortcuts/ShortcutManager.h"
#include "shortcuts/ShortcutPillView.h"
#include "shortcuts/ShortcutRegistry.h"
#include "ui/SvgIcon.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QPalette>
#include <QStyleFactory>
#include <QThreadPool>
#include <QTimer>

Q_LOGGING_CATEGORY(lcApp, "wexo.app", QtWarningMsg)

namespace wexo {

namespace {

constexpr int kAnalyticsFlushIntervalSeconds = 30;

} // namespace

WexoApp::WexoApp(SessionKind session, QObject* parent)
    : QObject(parent)
    , m_session(session) {}

WexoApp::~WexoApp() = default;

void WexoApp::applyDarkAppearance() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette;
    const QColor window(30, 31, 34);
    const QColor base(20, 21, 23);
    const QColor text(Qt::white);
    const QColor disabledText(255, 255, 255, 100);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, Theme::secondaryLabel());
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Theme::red());
    palette.setColor(QPalette::Link, Theme::blue());
    palette.setColor(QPalette::Highlight, Theme::blue());
    palette.setColor(QPalette::HighlightedText, text);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    QApplication::setPalette(palette);
}

void WexoApp::start() {
    // Reading the system's fonts, adding the embedded face and finding the faces its missing
    // symbols fall back to take a good part of start-up; they run while the services start and
    // the keyring answers. The first window waits for them.
    QThreadPool::globalInstance()->start([] {
        Theme::registerFonts();
        ShortcutPillView::findFallbackFaces();
    });
    CrashReporter::shared().start(BuildConfig::crashDsn(), true);
    AnalyticsClient::shared().initialize(BuildConfig::analyticsToken(), kAnalyticsFlushIntervalSeconds,
                                         BuildConfig::analyticsUrl());
    // The bar and the onboarding window come and go; only an explicit quit ends the application.
    QApplication::setQuitOnLastWindowClosed(false);
    // Made now, whatever the sign-in state: it registers the global shortcuts before any window.
    m_services = std::make_unique<AppServices>(m_session);
    m_appState = std::make_unique<AppState>(*m_services, m_services->platform().screenCapturePermission());
    m_services->analytics().setUserIdSource([session = &m_services->session()] { return session->userId(); });
    // The relay is looked for now, and started when none answers, so that it is there by the
    // time the user signs in or asks; the sign-in and a refused request look again.
    m_services->relay().reach(this, {});
    QTimer::singleShot(0, this, [this] {
        applyDarkAppearance();
        m_appState->showInitialWindow();
    });
    // Rendering the icon at the sizes the window manager is given takes about as long as painting
    // the first window: the windows get it once the first one is on the screen.
    afterFirstExpose(this,
                     [] { QApplication::setWindowIcon(QIcon(SvgIcon::path(QStringLiteral("app_icon")))); });
}

void WexoApp::openUrl(const QString& url) {
    m_appState->handleOpenUrl(url);
}

void WexoApp::bringToFront() {
    m_appState->updateWindowsForAuthState();
}

void WexoApp::runAction(const QString& action) {
    if (const ShortcutAction* known = ShortcutAction::withCommandName(action)) {
        if (m_services)
            m_services->shortcutRegistry().trigger(known->name);
    } else
        qCWarning(lcApp) << "ignoring an unknown action" << action;
}

} // namespace wexo
