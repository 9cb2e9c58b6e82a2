// wexo: the desktop screen assistant. `wexo [URL]`: starts Wexo, or hands URL (a wexo:// sign-in
// callback) to the Wexo already running and exits. `--help` and `--version` print and exit 0; an
// unknown option prints the usage and exits 2.

#include "app/SingleInstance.h"
#include "app/WexoApp.h"
#include "core/BuildConfig.h"
#include "core/TerminationSignals.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLocale>
#include <QTextStream>
#include <QTranslator>

int main(int argc, char* argv[]) {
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

    wexo::SingleInstance instance(wexo::SingleInstance::runtimeFolder());
    if (!instance.becomePrimary()) {
        instance.forward(url, [](bool delivered) {
            if (!delivered)
                QTextStream(stderr) << "wexo: the running Wexo does not answer\n";
            QCoreApplication::exit(delivered ? 0 : 1);
        });
        return QApplication::exec();
    }

    wexo::quitOnTerminationSignals(app);
    wexo::WexoApp wexoApp(wexo::Platform::currentSession());
    QObject::connect(&instance, &wexo::SingleInstance::urlReceived, &wexoApp, &wexo::WexoApp::openUrl);
    QObject::connect(&instance, &wexo::SingleInstance::activationRequested, &wexoApp,
                     &wexo::WexoApp::bringToFront);
    wexoApp.start();
    if (!url.isEmpty())
        wexoApp.openUrl(url);
    return QApplication::exec();
}
