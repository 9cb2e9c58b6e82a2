// The autostart entry: written with the executable and X-GNOME-Autostart-enabled, removed at
// sign-out, the user's choice kept across sign-ins, and entries turned off by the desktop's own
// settings read as off.
#include "preferences/StartAtLogin.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace wexo;
using namespace Qt::StringLiterals;

class StartAtLoginTest : public QObject {
    Q_OBJECT

private:
    static QString read(const QString& path) {
        QFile file(path);
        // Yields an empty string when the file cannot be opened, so a missing entry compares as
        // empty text.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    static bool write(const QString& path, const QString& text) {
        QFile file(path);
        // True only when the file opens and the write does not fail.
        return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
    }

private slots:
    // Clears the default QSettings store before each test, so nothing an earlier test stored there
    // carries over.
    void init() { QSettings().clear(); }

    void signInWritesTheEntrySignOutRemovesIt() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The folder does not exist yet on a fresh account.
        StartAtLogin startAtLogin(dir.filePath(u"config/autostart"_s), u"/usr/bin/wexo"_s);
        QCOMPARE(startAtLogin.entryPath(), dir.filePath(u"config/autostart/wexo.desktop"_s));
        QSignalSpy changed(&startAtLogin, &StartAtLogin::isEnabledChanged);
        QVERIFY(!startAtLogin.isEnabled());

        // The first sign-in with no stored choice turns autostart on. It creates the missing
        // folders, writes the entry and emits exactly one change.
        startAtLogin.signedIn();
        QVERIFY(startAtLogin.isEnabled());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(read(startAtLogin.entryPath()), u"[Desktop Entry]\n"
                                                 "Type=Application\n"
                                                 "Name=Wexo\n"
                                                 "Comment=Ask an AI about what is on your screen\n"
                                                 "Exec=/usr/bin/wexo\n"
                                                 "Icon=wexo\n"
                                                 "Terminal=false\n"
                                                 "X-GNOME-Autostart-enabled=true\n"_s);
        // Again: nothing changes.
        startAtLogin.signedIn();
        QCOMPARE(changed.size(), 1);

        // Signing out deletes the file and emits the second change.
        startAtLogin.signedOut();
        QVERIFY(!QFile::exists(startAtLogin.entryPath()));
        QVERIFY(!startAtLogin.isEnabled());
        QCOMPARE(changed.size(), 2);
    }

    // Turning autostart off during a session keeps it off at the next sign-in. Turning it back on
    // means it is removed at sign-out and written again at the following sign-in.
    void theUsersChoiceWinsAtTheNextSignIn() {
        QTemporaryDir dir;
        StartAtLogin startAtLogin(dir.path(), u"/usr/bin/wexo"_s);
        startAtLogin.signedIn();
        startAtLogin.setEnabled(false);
        QVERIFY(!QFile::exists(startAtLogin.entryPath()));
        startAtLogin.signedOut();
        startAtLogin.signedIn();
        QVERIFY(!startAtLogin.isEnabled());

        startAtLogin.setEnabled(true);
        QVERIFY(startAtLogin.isEnabled());
        startAtLogin.signedOut();
        QVERIFY(!startAtLogin.isEnabled());
        startAtLogin.signedIn();
        QVERIFY(startAtLogin.isEnabled());
    }

    // Follows Desktop Entry quoting rules. A path with a space is wrapped in double quotes. Inside
    // quotes, each " and $ gets a backslash, and string escaping then doubles every backslash, so
    // /x/"$HOME"/wexo is stored as "/x/\\"\\$HOME\\"/wexo". A % is doubled to %% so it is not read
    // as a field code.
    void executablePathsAreQuoted_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << u"/opt/wexo/bin/wexo"_s << u"Exec=/opt/wexo/bin/wexo\n"_s;
        QTest::newRow("space") << u"/home/a b/wexo"_s << u"Exec=\"/home/a b/wexo\"\n"_s;
        QTest::newRow("quote and dollar")
            << u"/x/\"$HOME\"/wexo"_s << u"Exec=\"/x/\\\\\"\\\\$HOME\\\\\"/wexo\"\n"_s;
        QTest::newRow("percent") << u"/x/100%/wexo"_s << u"Exec=\"/x/100%%/wexo\"\n"_s;
    }

    void executablePathsAreQuoted() {
        QFETCH(QString, executable);
        QFETCH(QString, exec);
        QTemporaryDir dir;
        StartAtLogin startAtLogin(dir.path(), executable);
        startAtLogin.setEnabled(true);
        QVERIFY(read(startAtLogin.entryPath()).contains(exec));
    }

    // Only the [Desktop Entry] group counts. X-GNOME-Autostart-enabled=false or Hidden=true reads
    // as off, and a missing flag reads as on. A false flag under [Desktop Action x] is ignored.
    void entriesTurnedOffByTheDesktopReadAsOff_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("ours") << u"[Desktop Entry]\nExec=wexo\nX-GNOME-Autostart-enabled=true\n"_s << true;
        QTest::newRow("no flag") << u"[Desktop Entry]\nExec=wexo\n"_s << true;
        QTest::newRow("flag off") << u"[Desktop Entry]\nExec=wexo\nX-GNOME-Autostart-enabled=false\n"_s
                                  << false;
        QTest::newRow("hidden") << u"[Desktop Entry]\nExec=wexo\nHidden=true\n"_s << false;
        QTest::newRow("flag in another group")
            << u"[Desktop Entry]\nExec=wexo\n[Desktop Action x]\nX-GNOME-Autostart-enabled=false\n"_s << true;
    }

    void entriesTurnedOffByTheDesktopReadAsOff() {
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QTemporaryDir dir;
        StartAtLogin startAtLogin(dir.path(), u"/usr/bin/wexo"_s);
        QVERIFY(write(startAtLogin.entryPath(), text));
        QCOMPARE(startAtLogin.isEnabled(), enabled);
        // Turning it on again rewrites it on.
        startAtLogin.setEnabled(true);
        QVERIFY(startAtLogin.isEnabled());
    }

    // A plain file sits where the autostart folder's parent should be, so the folder cannot be
    // created. setEnabled(true) then leaves autostart off and emits no change.
    void anUnwritableFolderLeavesItOff() {
        QTemporaryDir dir;
        QVERIFY(write(dir.filePath(u"file"_s), u"x"_s));
        StartAtLogin startAtLogin(dir.filePath(u"file/autostart"_s), u"/usr/bin/wexo"_s);
        QSignalSpy changed(&startAtLogin, &StartAtLogin::isEnabledChanged);
        startAtLogin.setEnabled(true);
        QVERIFY(!startAtLogin.isEnabled());
        QCOMPARE(changed.size(), 0);
    }
};

QTEST_GUILESS_MAIN(StartAtLoginTest)
#include "StartAtLoginTest.moc"
