// wexo: the desktop screen assistant. `wexo [URL]`: starts Wexo, or hands URL (a wexo:// sign-in
// callback) to the Wexo already running and exits. `wexo --action NAME` runs a shortcut's action
// (area, screen, toggle-bar, toggle-chat) in the running Wexo and exits, for desktops where keys
// are bound in the desktop's own settings; it starts Wexo first when none runs. `--help` and
// `--version` print and exit 0; an unknown option prints the usage and exits 2.

#include "app/SingleInstance.h"
#include "app/WexoApp.h"
#include "auth/AuthClient.h"
#include "auth/KeyringQueue.h"
#include "core/BuildConfig.h"
#include "core/TerminationSignals.h"
#include "platform/Platform.h"
#include "shortcuts/ShortcutAction.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLocale>
#include <QTextStream>
#include <QThreadPool>
#include <QTranslator>

#include <fontconfig/fontconfig.h>
#include <malloc.h>

#include <thread>

int main(int argc, char* argv[]) {
    // Every thread that allocates (the keyring's, the font loader's, D-Bus's, Qt's own) would
    // otherwise keep a heap arena of its own for the life of the process: besides the main
    // thread's, they share one.
    mallopt(M_ARENA_MAX, 2);
    // The bar, the chat window and the overlay place themselves and stay above other windows,
    // which Wayland grants no ordinary window: in a Wayland session they go through XWayland.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || qgetenv("QT_QPA_PLATFORM").startsWith("wayland"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    // The longest step of reading the fonts, fontconfig's configuration files and caches, needs
    // no application object: on a plain start it runs while the application connects to the
    // display, and the font worker finds it done.
    if (argc == 1)
        std::thread(FcInit).detach();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wexo"));
    QApplication::setOrganizationName(QStringLiteral("Wexo"));
    // As the preferences show it: "0.1.0 (1)".
    QApplication::setApplicationVersion(
        QStringLiteral("%1 (%2)").arg(wexo::BuildConfig::version(), wexo::BuildConfig::buildNumber()));
    QGuiApplication::setDesktopFileName(QStringLiteral("wexo"));
    // Translations, where there are any, lie with the installed program's data.
    QTranslator translator;
    if (translator.load(QLocale(), QStringLiteral("wexo"), QStringLiteral("_"),
                        QCoreApplication::applicationDirPath() +
                            QStringLiteral("/../share/wexo/translations")))
        QCoreApplication::installTranslator(&translator);

    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate("main", "Wexo, the screen assistant."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption actionOption(
        QStringLiteral("action"),
        QCoreApplication::translate("main", "Run a shortcut's action in the running Wexo: %1.")
            .arg(wexo::ShortcutAction::commandNames().join(QStringLiteral(", "))),
        QStringLiteral("name"));
    parser.addOption(actionOption);
    parser.addPositionalArgument(QStringLiteral("url"),
                                 QCoreApplication::translate("main", "A wexo:// URL to open."),
                                 QStringLiteral("[url]"));
    // Usage mistakes exit 2, unlike QCommandLineParser::process.
    const auto usageError = [&parser](const QString& message) {
        QTextStream(stderr) << "wexo: " << message << "\n\n" << parser.helpText();
        return 2;
    };
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption))
        parser.showHelp(0);
    if (parser.isSet(versionOption))
        parser.showVersion();
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() > 1)
        return usageError(QCoreApplication::translate("main", "expected at most one URL"));
    const QString url = arguments.value(0);
    const QString action = parser.value(actionOption);
    if (parser.isSet(actionOption) && !wexo::ShortcutAction::withCommandName(action))
        return usageError(QCoreApplication::translate("main", "unknown action: %1").arg(action));
    if (parser.isSet(actionOption) && !url.isEmpty())
        return usageError(QCoreApplication::translate("main", "give either a URL or an action"));

    wexo::SingleInstance instance(wexo::SingleInstance::runtimeFolder());
    if (!instance.becomePrimary()) {
        instance.forward(action.isEmpty() ? url : wexo::SingleInstance::actionMessage(action),
                         [](bool delivered) {
                             if (!delivered)
                                 QTextStream(stderr) << "wexo: the running Wexo does not answer\n";
                             QCoreApplication::exit(delivered ? 0 : 1);
                         });
        return QApplication::exec();
    }

    // Which window comes first depends on the stored sign-in. On a plain start (the desktop's
    // autostart or menu) the keyring reads it while the services are made. A start that hands
    // its argument to a running Wexo needs none of it, and exits before it would be done.
    if (argc == 1)
        wexo::KeyringQueue::readAhead(wexo::AuthClient::accessTokenKey);
    wexo::quitOnTerminationSignals(app);
    wexo::WexoApp wexoApp(wexo::Platform::currentSession());
    QObject::connect(&instance, &wexo::SingleInstance::urlReceived, &wexoApp, &wexo::WexoApp::openUrl);
    QObject::connect(&instance, &wexo::SingleInstance::activationRequested, &wexoApp,
                     &wexo::WexoApp::bringToFront);
    QObject::connect(&instance, &wexo::SingleInstance::actionRequested, &wexoApp, &wexo::WexoApp::runAction);
    wexoApp.start();
    if (!url.isEmpty())
        wexoApp.openUrl(url);
    if (!action.isEmpty())
        wexoApp.runAction(action);
    const int status = QApplication::exec();
    // A quit early in the start may find the font worker still reading: it uses the application's
    // font database until it ends.
    QThreadPool::globalInstance()->waitForDone();
    return status;
}
