// wexo: the desktop screen assistant. `wexo [URL]`: starts Wexo, or hands URL (a wexo:// sign-in
// callback) to the Wexo already running and exits.

#include "app/SingleInstance.h"
#include "app/WexoApp.h"
#include "core/BuildConfig.h"
#include "core/TerminationSignals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wexo"));
    QApplication::setOrganizationName(QStringLiteral("Wexo"));
    QApplication::setApplicationVersion(wexo::BuildConfig::version());
    QGuiApplication::setDesktopFileName(QStringLiteral("wexo"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Wexo, the screen assistant."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("A wexo:// URL to open."),
                                 QStringLiteral("[url]"));
    parser.process(app);
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() > 1) {
        QTextStream(stderr) << "wexo: expected at most one URL\n";
        return 2;
    }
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
    wexo::WexoApp wexoApp;
    QObject::connect(&instance, &wexo::SingleInstance::urlReceived, &wexoApp, &wexo::WexoApp::openUrl);
    QObject::connect(&instance, &wexo::SingleInstance::activationRequested, &wexoApp,
                     &wexo::WexoApp::bringToFront);
    wexoApp.start();
    if (!url.isEmpty())
        wexoApp.openUrl(url);
    return QApplication::exec();
}
