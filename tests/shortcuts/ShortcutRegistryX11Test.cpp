// Global shortcuts against the real X server: presses injected with xdotool while another
// client's window has the focus, combinations held by another client, rebinding and keyboard
// mapping changes.
#include "OtherX11Client.h"
#include "shortcuts/ShortcutManager.h"
#include "shortcuts/ShortcutRegistry.h"
#include "shortcuts/X11HotKeyBackend.h"

#include <QApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace wexo;
using namespace Qt::StringLiterals;

namespace {

// The X keysym for the lowercase letter a; Latin-1 keysyms equal their character codes, so the
// character literal can serve as the keysym.
constexpr xcb_keysym_t keysymA = 'a';

// Starts the program, waits up to ten seconds for it to finish, and fails the running test if it
// times out or exits with a non-zero code.
void run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    QVERIFY2(process.waitForFinished(10000), qPrintable(program));
    QCOMPARE(process.exitCode(), 0);
}

// One xdotool "key" call presses and releases the whole combination, for example "super+shift+a".
// It goes to whichever window has the input focus.
void press(const QString& combination) {
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), combination});
}

} // namespace

class ShortcutRegistryX11Test : public QObject {
    Q_OBJECT

private:
    // The registry and its backend over fresh settings; handlers count presses per name.
    void makeRegistry() {
        // A null backend means the platform is not X11, and the test stops here.
        auto backend = X11HotKeyBackend::create();
        QVERIFY2(backend, "needs Qt on X11");
        // Keeps a raw pointer before ownership moves into the registry, so m_backend is valid only
        // while m_registry lives.
        m_backend = backend.get();
        // The settings file sits in the shared temporary directory, and init deletes it before
        // each test, so bindings stored by one test never reach the next.
        m_registry = std::make_unique<ShortcutRegistry>(
            std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat),
            std::move(backend));
        // Each handler appends its name's identifier, so the tests compare both which shortcuts
        // fired and in what order.
        m_presses.clear();
        for (const ShortcutName& name : ShortcutName::all())
            m_registry->onKeyDown(name, this, [this, name] { m_presses.append(name.identifier()); });
    }

    QTemporaryDir m_dir;
    X11HotKeyBackend* m_backend = nullptr;
    std::unique_ptr<ShortcutRegistry> m_registry;
    QStringList m_presses;

private slots:
    // Runs before every test function; removing settings.ini first makes each registry start with
    // no stored bindings.
    void init() {
        QVERIFY(m_dir.isValid());
        QFile::remove(m_dir.filePath(QStringLiteral("settings.ini")));
        makeRegistry();
    }

    // Destroys the registry after each test, so the next init builds a fresh one with a new
    // backend.
    void cleanup() { m_registry.reset(); }

    // keys is in xdotool syntax; lock is a lock key toggled on before the press and off after it,
    // or empty for none; name is the identifier expected to fire.
    void defaultsFireWhileAnotherWindowHasFocus_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("lock");
        QTest::addColumn<QString>("name");
        QTest::newRow("area") << u"super+shift+a"_s << QString() << u"areaShortcut"_s;
        QTest::newRow("screen") << u"super+shift+s"_s << QString() << u"screenShortcut"_s;
        QTest::newRow("app") << u"super+alt+h"_s << QString() << u"showHideAppShortcut"_s;
        QTest::newRow("chat") << u"super+alt+c"_s << QString() << u"showHideChatShortcut"_s;
        QTest::newRow("area, NumLock on") << u"super+shift+a"_s << u"Num_Lock"_s << u"areaShortcut"_s;
        QTest::newRow("chat, CapsLock on") << u"super+alt+c"_s << u"Caps_Lock"_s << u"showHideChatShortcut"_s;
    }

    void defaultsFireWhileAnotherWindowHasFocus() {
        QFETCH(QString, keys);
        QFETCH(QString, lock);
        QFETCH(QString, name);

        // Once the manager exists, every name is expected to hold its grab before any key is
        // pressed.
        ShortcutManager manager(*m_registry);
        for (const ShortcutName& each : ShortcutName::all())
            QCOMPARE(m_registry->grabStatus(each), GrabStatus::Grabbed);

        // Another X client takes the focus, so the presses reach that window rather than this
        // application; only a global grab can still deliver them.
        OtherX11Client other;
        QVERIFY(other.isConnected());
        const xcb_window_t window = other.showFocusedWindow();
        QCOMPARE(other.inputFocus(), window);

        // Pressing the lock key once turns NumLock or CapsLock on, and the second press below
        // turns it off. The combination must therefore fire with the extra lock modifier set, and
        // later rows start unlocked.
        if (!lock.isEmpty())
            press(lock);
        press(keys);
        if (!lock.isEmpty())
            press(lock);
        // QTRY_COMPARE spins the event loop until the handler has run or the timeout passes.
        QTRY_COMPARE(m_presses, QStringList{name});
        // The plain key without the modifiers does not fire; a second press does.
        press(keys.section(u'+', -1));
        press(keys);
        QTRY_COMPARE(m_presses, (QStringList{name, name}));
        // The grab must not have moved the focus away from the other client's window.
        QCOMPARE(other.inputFocus(), window);
    }

    void holdingACombinationFiresOnce() {
        ShortcutManager manager(*m_registry);
        OtherX11Client other;
        QVERIFY(other.isConnected());
        other.showFocusedWindow();
        // Auto-repeat starts after 200 ms at 30 repeats a second, so the 0.8 s and 0.6 s holds
        // below each produce repeated key events.
        run(u"xset"_s, {u"r"_s, u"rate"_s, u"200"_s, u"30"_s});
        // Held past the repeat delay, the key repeats; each press of it is still one action.
        run(u"xdotool"_s,
            {u"keydown"_s, u"super+shift+s"_s, u"sleep"_s, u"0.8"_s, u"keyup"_s, u"s"_s, u"sleep"_s, u"0.3"_s,
             u"keydown"_s, u"s"_s, u"sleep"_s, u"0.6"_s, u"keyup"_s, u"super+shift+s"_s});
        // A fixed wait, then a plain comparison instead of QTRY_COMPARE: it lets any late fires
        // caused by repeats arrive before the count is checked. Two distinct presses of "s" must
        // give exactly two entries.
        QTest::qWait(300);
        QCOMPARE(m_presses, (QStringList{u"screenShortcut"_s, u"screenShortcut"_s}));
    }

    void combinationHeldByAnotherClientIsReported() {
        OtherX11Client other;
        QVERIFY(other.isConnected());
        // The other client grabs super+shift+a before the manager exists, so the registry's own
        // grab of it has to fail.
        QVERIFY(other.grabKey(keysymA, OtherX11Client::super | OtherX11Client::shift));

        // The expected warning names the combination as "command+shift+A"; QTest fails the test if
        // the warning never appears.
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(u"areaShortcut command\\+shift\\+A is not active: another program"_s));
        ShortcutManager manager(*m_registry);
        QCOMPARE(m_registry->grabStatus(ShortcutName::areaShortcut()), GrabStatus::HeldByOtherClient);
        QCOMPARE(m_registry->grabStatus(ShortcutName::screenShortcut()), GrabStatus::Grabbed);
        // The binding is kept; only the grab is missing.
        QCOMPARE(m_registry->shortcut(ShortcutName::areaShortcut()),
                 ShortcutManager::defaultShortcut(ShortcutName::areaShortcut()));

        other.showFocusedWindow();
        // This press goes to the other client's grab, so only the screen shortcut reaches the
        // handlers.
        press(u"super+shift+a"_s);
        press(u"super+shift+s"_s);
        QTRY_COMPARE(m_presses, QStringList{u"screenShortcut"_s});

        // Binding another combination to the name takes effect.
        QSignalSpy statusChanged(m_registry.get(), &ShortcutRegistry::grabStatusChanged);
        // Command plus Control is pressed below as super+ctrl+q.
        m_registry->setShortcut(ShortcutName::areaShortcut(),
                                KeyShortcut{Qt::Key_Q, ModifierRole::Command | ModifierRole::Control});
        QCOMPARE(m_registry->grabStatus(ShortcutName::areaShortcut()), GrabStatus::Grabbed);
        // Exactly one status change is expected, from HeldByOtherClient to Grabbed.
        QCOMPARE(statusChanged.count(), 1);
        press(u"super+ctrl+q"_s);
        QTRY_COMPARE(m_presses, (QStringList{u"screenShortcut"_s, u"areaShortcut"_s}));
    }

    void rebindingReleasesTheOldCombination() {
        ShortcutManager manager(*m_registry);
        m_registry->setShortcut(ShortcutName::areaShortcut(), KeyShortcut{Qt::Key_F5, ModifierRole::Option});

        OtherX11Client other;
        QVERIFY(other.isConnected());
        other.showFocusedWindow();
        // Free again for other programs, and no longer ours.
        QVERIFY(other.grabKey(keysymA, OtherX11Client::super | OtherX11Client::shift));
        press(u"alt+F5"_s);
        press(u"super+shift+a"_s);
        press(u"super+shift+s"_s);
        // alt+F5 fires the area shortcut; super+shift+a now belongs to the other client and adds
        // nothing.
        QTRY_COMPARE(m_presses, (QStringList{u"areaShortcut"_s, u"screenShortcut"_s}));

        // Cleared: nothing held, nothing fires.
        m_registry->setShortcut(ShortcutName::areaShortcut(), std::nullopt);
        // A cleared name has no grab status at all, rather than any GrabStatus value.
        QCOMPARE(m_registry->grabStatus(ShortcutName::areaShortcut()), std::nullopt);
        // The other client can take alt+F5, which shows clearing released it.
        QVERIFY(other.grabKey(0xffc2 /* F5 */, OtherX11Client::alt));
    }

    void sameCombinationOnTwoNamesFiresBoth() {
        ShortcutManager manager(*m_registry);
        // The chat name takes the area default, so one combination is bound to two names.
        m_registry->setShortcut(ShortcutName::showHideChatShortcut(),
                                ShortcutManager::defaultShortcut(ShortcutName::areaShortcut()));
        OtherX11Client other;
        other.showFocusedWindow();
        press(u"super+shift+a"_s);
        press(u"super+shift+s"_s);
        // One press of super+shift+a fires both names, area first, then chat.
        QTRY_COMPARE(m_presses,
                     (QStringList{u"areaShortcut"_s, u"showHideChatShortcut"_s, u"screenShortcut"_s}));
    }

    void keyboardMappingChangeTakesGrabsAgain() {
        ShortcutManager manager(*m_registry);
        OtherX11Client other;
        other.showFocusedWindow();
        // Leave the shared X server's keyboard as Xvfb made it.
        const auto restore = qScopeGuard([] {
            run(u"xmodmap"_s, {u"-e"_s, u"keycode 38 = a A a A"_s, u"-e"_s, u"keycode 56 = b B b B"_s});
        });

        // The key that produced "a" now produces "b": the layout has no "a" any more.
        QTest::ignoreMessage(QtWarningMsg, "global shortcut areaShortcut command+shift+A is not active: the "
                                           "keyboard layout has no such key");
        // Keycode 38 now produces b, so no keycode produces "a" and the registry must report
        // NoSuchKey after the mapping change.
        run(u"xmodmap"_s, {u"-e"_s, u"keycode 38 = b B"_s});
        QTRY_COMPARE(m_registry->grabStatus(ShortcutName::areaShortcut()), GrabStatus::NoSuchKey);
        // "a" comes back on another key: the grab follows it.
        run(u"xmodmap"_s, {u"-e"_s, u"keycode 56 = a A"_s});
        QTRY_COMPARE(m_registry->grabStatus(ShortcutName::areaShortcut()), GrabStatus::Grabbed);

        // super+shift+b now lands on keycode 38, which the area shortcut no longer uses, so it
        // must not fire; super+shift+a on keycode 56 must fire.
        press(u"super+shift+b"_s);
        press(u"super+shift+a"_s);
        press(u"super+shift+s"_s);
        QTRY_COMPARE(m_presses, (QStringList{u"areaShortcut"_s, u"screenShortcut"_s}));
    }
};

QTEST_MAIN(ShortcutRegistryX11Test)
#include "ShortcutRegistryX11Test.moc"
