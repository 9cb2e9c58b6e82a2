#pragma once

// A private D-Bus session bus whose org.freedesktop.secrets is the stand-in in
// tests/support/slow-secret-service (WEXO_SLOW_SECRET_SERVICE names it). The token store finds it
// through DBUS_SESSION_BUS_ADDRESS, which must name address() before the process's first keyring call.

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace wexo::test {

class SecretServiceStandIn {
public:
    // arguments go to the stand-in ("--delay-ms", "--locked").
    bool start(const QStringList& arguments) {
        if (!m_dir.isValid())
            return false;
        // No service directories: nothing on this bus is started on demand.
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("<busconfig><type>session</type><listen>unix:dir=" + m_dir.path().toUtf8() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                   "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        file.close();
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                     QStringLiteral("--print-address")});
        if (!m_bus.waitForReadyRead(10000))
            return false;
        m_address = QString::fromUtf8(m_bus.readLine().trimmed());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_service.setProcessEnvironment(environment);
        m_service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_service.setReadChannel(QProcess::StandardOutput);
        m_service.start(QStringLiteral(WEXO_SLOW_SECRET_SERVICE), arguments);
        if (!m_service.waitForReadyRead(10000))
            return false;
        return m_service.readLine().trimmed() == "ready";
    }

    QString address() const { return m_address; }

    // The calls it answered since last asked, one line each.
    QStringList takeCalls() {
        // What it wrote while nobody read from it.
        while (m_service.waitForReadyRead(50)) {
        }
        const QString output = QString::fromUtf8(m_service.readAllStandardOutput());
        return output.split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_service;
    QString m_address;
};

} // namespace wexo::test
