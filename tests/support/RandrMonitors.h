#pragma once

// RandR monitors on a test's own X server (tests/support/private-desktop): Qt's xcb backend reports
// one QScreen per monitor, with the monitor's origin.

#include <QGuiApplication>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

namespace wexo::test {

struct Monitor {
    QString name;
    // In the X server's (device) pixels.
    QRect geometry;
    bool primary = false;
};

// The monitor's rectangle in the X server's pixels, from a Qt screen: Qt keeps a screen's origin
// in device pixels and scales only its size.
inline QRect nativeGeometry(const QScreen* screen) {
    const QRect logical = screen->geometry();
    return {logical.topLeft(), (QSizeF(logical.size()) * screen->devicePixelRatio()).toSize()};
}

inline bool xrandr(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xrandr"), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// True when Qt reports exactly these monitors as its screens.
inline bool screensAre(const QList<Monitor>& monitors) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() != monitors.size())
        return false;
    for (const Monitor& monitor : monitors) {
        const auto it = std::find_if(screens.cbegin(), screens.cend(),
                                     [&](const QScreen* screen) { return screen->name() == monitor.name; });
        if (it == screens.cend() || nativeGeometry(*it) != monitor.geometry)
            return false;
        if (monitor.primary && QGuiApplication::primaryScreen() != *it)
            return false;
    }
    return true;
}

// Replaces the X server's monitors with these and waits until Qt reports them as its screens.
// The first monitor takes over the server's one output; the others are output-less monitors.
inline bool setMonitors(const QList<Monitor>& monitors) {
    QProcess list;
    list.start(QStringLiteral("xrandr"), {QStringLiteral("--listmonitors")});
    if (!list.waitForFinished(10000))
        return false;
    static const QRegularExpression entry(QStringLiteral(R"(^\s*\d+:\s*[+*]*(\S+)\s)"));
    for (const QString& line : QString::fromUtf8(list.readAllStandardOutput()).split(u'\n')) {
        const QRegularExpressionMatch match = entry.match(line);
        if (match.hasMatch() && match.captured(1) != QStringLiteral("screen"))
            xrandr({QStringLiteral("--delmonitor"), match.captured(1)});
    }
    // Qt 6.4 keeps the geometry of a screen whose monitor comes back under its name with another
    // place: wait until the old monitors are gone (the output's own monitor is back) first.
    if (!QTest::qWaitFor([] { return QGuiApplication::screens().size() == 1; }, 10000))
        return false;
    bool first = true;
    for (const Monitor& monitor : monitors) {
        const QRect& g = monitor.geometry;
        // Physical sizes for 96 dots per inch.
        const QString spec = QStringLiteral("%1/%2x%3/%4+%5+%6")
                                 .arg(g.width())
                                 .arg(g.width() * 254 / 960)
                                 .arg(g.height())
                                 .arg(g.height() * 254 / 960)
                                 .arg(g.x())
                                 .arg(g.y());
        const QString name = (monitor.primary ? QStringLiteral("*") : QString()) + monitor.name;
        if (!xrandr({QStringLiteral("--setmonitor"), name, spec,
                     first ? QStringLiteral("screen") : QStringLiteral("none")}))
            return false;
        first = false;
    }
    if (QTest::qWaitFor([&] { return screensAre(monitors); }, 10000))
        return true;
    for (const QScreen* screen : QGuiApplication::screens())
        qWarning() << "screen" << screen->name() << nativeGeometry(screen)
                   << (screen == QGuiApplication::primaryScreen() ? "primary" : "");
    return false;
}

} // namespace wexo::test
