#pragma once

// Running outside tools and watching standard output, for tests that drive the real X server.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace wexo::test {

// Runs xdotool with the arguments; true when it ran and succeeded.
inline bool xdotool(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// This process's environment without any Secret Service: a bus address nobody answers at
// deadBusPath, and no X display from which D-Bus could start a bus of its own.
inline QProcessEnvironment environmentWithoutSecretService(const QString& deadBusPath) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + deadBusPath);
    environment.remove(QStringLiteral("DISPLAY"));
    return environment;
}

// Everything written to standard output (the file descriptor) while action runs.
inline QString standardOutputOf(const std::function<void()>& action) {
    QTemporaryFile file;
    if (!file.open())
        return QStringLiteral("<no temporary file>");
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(file.handle(), STDOUT_FILENO);
    action();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    file.seek(0);
    return QString::fromUtf8(file.readAll());
}

} // namespace wexo::test
