// wexo: the desktop screen assistant. `wexo [URL]`: starts Wexo, or hands URL (a wexo:// sign-in
// callback) to the Wexo already running and exits.

#include "app/SingleInstance.h"
#include "app/WexoApp.h"
#include "core/BuildConfig.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalSockets[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop normally, so queued usage events are still sent: the
// handler only writes to a socket pair whose other end the loop watches.
void quitOnTerminationSignals(QApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalSockets[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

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

    quitOnTerminationSignals(app);
    wexo::WexoApp wexoApp;
    QObject::connect(&instance, &wexo::SingleInstance::urlReceived, &wexoApp, &wexo::WexoApp::openUrl);
    QObject::connect(&instance, &wexo::SingleInstance::activationRequested, &wexoApp,
                     &wexo::WexoApp::bringToFront);
    wexoApp.start();
    if (!url.isEmpty())
        wexoApp.openUrl(url);
    return QApplication::exec();
}
