/*
 * Keeps an XDG autostart desktop entry in line with the user's choice and sign-in state. isEnabled
 * reads the entry file on every call, so the file on disk decides. apply writes the entry through
 * QSaveFile or removes it, then compares isEnabled before and after to emit the change signal only
 * on a real change. setEnabled stores the choice in QSettings. signedIn applies the stored choice,
 * defaulting to on, and signedOut removes the entry without touching the stored choice.
 */
#include "preferences/StartAtLogin.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSettings>

#include <algorithm>
#include <utility>

namespace wexo {

namespace {

// Only warnings and more severe messages are logged by default.
Q_LOGGING_CATEGORY(lcStartAtLogin, "wexo.preferences.autostart", QtWarningMsg)

const QString choiceKey = QStringLiteral("startAtLogin");
// Written into the entry as true, and read back by isEnabled.
const QString enabledKey = QStringLiteral("X-GNOME-Autostart-enabled");

// An Exec argument as the desktop entry format wants it: quoted when it holds anything but
// plain characters, with the quoting characters escaped, then escaped once more as a string
// value.
QString execArgument(const QString& argument) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`=%");
    const bool plain =
        std::none_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); });
    if (plain)
        return argument;
    // Example: a$b is quoted as "a\$b", and the final doubling of backslashes makes it "a\\$b". A
    // % is doubled to %% inside the quotes.
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted = u'"' + quoted + u'"';
    return quoted.replace(u'\\', QStringLiteral("\\\\"));
}

// The value of `key` in the entry's main group; empty when absent.
QString entryValue(const QString& text, const QString& key) {
    bool inMainGroup = false;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        const QStringView trimmed = line.trimmed();
        if (trimmed.startsWith(u'[')) {
            inMainGroup = trimmed == u"[Desktop Entry]";
            continue;
        }
        const qsizetype equals = trimmed.indexOf(u'=');
        if (inMainGroup && equals > 0 && trimmed.first(equals).trimmed() == key)
            return trimmed.sliced(equals + 1).trimmed().toString();
    }
    return {};
}

} // namespace

StartAtLogin::StartAtLogin(QString autostartFolder, QString executable, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(autostartFolder))
    , m_executable(std::move(executable)) {}

QString StartAtLogin::entryPath() const {
    return m_folder + QStringLiteral("/wexo.desktop");
}

bool StartAtLogin::isEnabled() const {
    QFile file(entryPath());
    // A missing or unreadable entry counts as off.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString text = QString::fromUtf8(file.readAll());
    // An absent key gives an empty string, which passes both checks, so an entry with neither key
    // counts as on.
    return entryValue(text, enabledKey) != u"false" && entryValue(text, QStringLiteral("Hidden")) != u"true";
}

void StartAtLogin::setEnabled(bool enabled) {
    QSettings().setValue(choiceKey, enabled);
    apply(enabled);
}

void StartAtLogin::signedIn() {
    // Defaults to on when the user has never chosen.
    apply(QSettings().value(choiceKey, true).toBool());
}

void StartAtLogin::signedOut() {
    // The stored choice is left alone, so the next sign-in restores it.
    apply(false);
}

void StartAtLogin::apply(bool enabled) {
    // Read before any change so that the signal fires only when the state actually changes.
    const bool wasEnabled = isEnabled();
    if (enabled) {
        QSaveFile file(entryPath());
        // The checks short-circuit, so the first failing step skips the rest and logs. QSaveFile
        // replaces the entry only on commit.
        if (!QDir().mkpath(m_folder) || !file.open(QIODevice::WriteOnly) ||
            file.write(entryText().toUtf8()) < 0 || !file.commit())
            qCWarning(lcStartAtLogin) << "cannot write" << entryPath() << file.errorString();
    } else if (QFile::exists(entryPath()) && !QFile::remove(entryPath())) {
        qCWarning(lcStartAtLogin) << "cannot remove" << entryPath();
    }
    // Reads the file again rather than trusting enabled, so a failed write leaves the state, and
    // the signal, unchanged.
    if (isEnabled() != wasEnabled)
        emit isEnabledChanged();
}

// Exec holds the executable path escaped by execArgument, and %2 becomes the enabled key set to
// true.
QString StartAtLogin::entryText() const {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Wexo\n"
                          "Comment=Ask an AI about what is on your screen\n"
                          "Exec=%1\n"
                          "Icon=wexo\n"
                          "Terminal=false\n"
                          "%2=true\n")
        .arg(execArgument(m_executable), enabledKey);
}

} // namespace wexo
