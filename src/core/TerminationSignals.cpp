/*
 * Turns SIGTERM and SIGINT into a normal quit of the Qt event loop: the handler writes one byte to
 * a socket pair, and a QSocketNotifier on the other end calls QCoreApplication::quit on the main
 * thread.
 */
#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace wexo {

namespace {

int signalSockets[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    // write is async-signal-safe; its result is dropped since a handler can do nothing about a
    // failure.
    [[maybe_unused]] const ssize_t written = ::write(signalSockets[1], &byte, 1);
}

} // namespace

bool quitOnTerminationSignals(QCoreApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0)
        return false;
    auto* notifier = new QSocketNotifier(signalSockets[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        // Disabled after the first signal, so the byte left unread cannot fire the notifier again.
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

} // namespace wexo
