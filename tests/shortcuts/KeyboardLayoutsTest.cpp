// Key caps and bindings under non-Latin keyboard layouts (their keysyms are the legacy, non-Unicode
// ones), on an X server of the test's own so that setxkbmap changes no other test's keyboard.
#include "shortcuts/ShortcutManager.h"
#include "shortcuts/ShortcutRecorder.h"
#include "shortcuts/ShortcutRegistry.h"
#include "shortcuts/X11HotKeyBackend.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// xcb/xkb.h names a member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

using namespace wexo;
using namespace Qt::StringLiterals;
using enum ModifierRole;

namespace {

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Makes the layout with this index the one in use, as a layout switch key does.
void lockLayout(uint8_t index) {
    xcb_connection_t* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, index, 0, 0, 0);
    xcb_flush(c);
}

} // namespace

class KeyboardLayoutsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), u"xcb"_s); }

    void cleanup() { lockLayout(0); }

    void keyCapsAndBindingsFollowTheLayout_data() {
        QTest::addColumn<QString>("layouts");
        // The key that the A key gives in the first layout, as a cap.
        QTest::addColumn<QString>("aCap");
        // A key of the first layout to record a binding with: its keysym and its cap.
        QTest::addColumn<QString>("keysym");
        QTest::addColumn<QString>("cap");
        QTest::addColumn<QString>("latinKeysym");
        QTest::newRow("Russian") << u"ru,us"_s << u"Ф"_s << u"Cyrillic_ve"_s << u"В"_s << u"d"_s;
        QTest::newRow("Greek") << u"gr,us"_s << u"Α"_s << u"Greek_phi"_s << u"Φ"_s << u"f"_s;
    }

    // The caps name keys as the layout in use does; a binding recorded in the first layout is
    // grabbed, fires, and still fires with the second layout in use.
    void keyCapsAndBindingsFollowTheLayout() {
        QFETCH(QString, layouts);
        QFETCH(QString, aCap);
        QFETCH(QString, keysym);
        QFETCH(QString, cap);
        QFETCH(QString, latinKeysym);
        QVERIFY(run(u"setxkbmap"_s, {u"-layout"_s, layouts}));

        const QString path = m_dir.filePath(u"settings.ini"_s);
        QFile::remove(path);
        ShortcutRegistry registry(std::make_unique<QSettings>(path, QSettings::IniFormat),
                                  X11HotKeyBackend::create());
        ShortcutManager manager(registry);
        QStringList presses;
        registry.onKeyDown(ShortcutName::areaShortcut(), this, [&presses] { presses << u"area"_s; });
        // The defaults' keys exist in the second layout only; they are grabbed there and named by
        // the first, the one in use.
        QTRY_COMPARE(manager.text(ShortcutName::areaShortcut(), {}), u"⇧⌘"_s + aCap);
        QCOMPARE(registry.grabStatus(ShortcutName::areaShortcut()), GrabStatus::Grabbed);

        ShortcutRecorder recorder(u"Area"_s, ShortcutName::areaShortcut(), registry);
        QObject::connect(&recorder, &ShortcutRecorder::shortcutChanged, &manager,
                         [&manager](const std::optional<KeyShortcut>& shortcut) {
                             manager.shortcutChanged(ShortcutName::areaShortcut(), shortcut);
                         });
        recorder.show();
        recorder.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&recorder));
        QSignalSpy changed(&recorder, &ShortcutRecorder::shortcutChanged);
        QTest::mouseClick(recorder.findChild<QPushButton*>(u"field"_s), Qt::LeftButton);
        QVERIFY(recorder.isRecording());
        QVERIFY(run(u"xdotool"_s, {u"key"_s, u"super+shift+"_s + keysym}));
        QTRY_COMPARE(changed.count(), 1);
        const std::optional<KeyShortcut> recorded = registry.shortcut(ShortcutName::areaShortcut());
        QVERIFY(recorded);
        QCOMPARE(recorded->modifiers, Command | Shift);
        QCOMPARE(manager.text(ShortcutName::areaShortcut(), {}), u"⇧⌘"_s + cap);
        QCOMPARE(recorder.findChild<QPushButton*>(u"field"_s)->text(), u"⇧⌘"_s + cap);
        QCOMPARE(registry.grabStatus(ShortcutName::areaShortcut()), GrabStatus::Grabbed);
        recorder.hide();

        QVERIFY(run(u"xdotool"_s, {u"key"_s, u"super+shift+"_s + keysym}));
        QTRY_COMPARE(presses, QStringList{u"area"_s});

        // The second layout in use: the same key, named by that layout, still fires the binding.
        QSignalSpy shortcutsChanged(&manager, &ShortcutManager::shortcutsChanged);
        lockLayout(1);
        QTRY_VERIFY(shortcutsChanged.count() > 0);
        QCOMPARE(manager.text(ShortcutName::areaShortcut(), {}), u"⇧⌘"_s + latinKeysym.toUpper());
        QVERIFY(run(u"xdotool"_s, {u"key"_s, u"super+shift+"_s + latinKeysym}));
        QTRY_COMPARE(presses, (QStringList{u"area"_s, u"area"_s}));
    }
};

QTEST_MAIN(KeyboardLayoutsTest)
#include "KeyboardLayoutsTest.moc"
