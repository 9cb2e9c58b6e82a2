// The recorder control on a real widget: the key table with QTest input, a combination the X
// server refuses, and a real bound combination typed with xdotool while recording.
#include "shortcuts/ShortcutRecorder.h"
#include "OtherX11Client.h"
#include "shortcuts/ShortcutManager.h"
#include "shortcuts/ShortcutRegistry.h"
#include "shortcuts/X11HotKeyBackend.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace wexo;
using namespace Qt::StringLiterals;
using enum ModifierRole;

// Each test gets a fresh registry, manager and a shown recorder for the area shortcut over an
// emptied settings file; cleanup destroys them again.
class ShortcutRecorderTest : public QObject {
    Q_OBJECT

private:
    // Parts are found by object name: the "field" button shows the binding and starts recording,
    // the "hint" label explains a refusal or a failed grab.
    QPushButton* field() const { return m_recorder->findChild<QPushButton*>(u"field"_s); }
    QLabel* hint() const { return m_recorder->findChild<QLabel*>(u"hint"_s); }

    // A click on the field enters recording, whose waiting text is "Type shortcut".
    void startRecording() {
        QTest::mouseClick(field(), Qt::LeftButton);
        QVERIFY(m_recorder->isRecording());
        QCOMPARE(field()->text(), u"Type shortcut"_s);
    }

    // A key press and release sent to the recorder: QTest types only keys it has text for.
    void typeKey(int key, Qt::KeyboardModifiers modifiers) {
        // sendEvent delivers synchronously, so the recorder's state has changed when typeKey
        // returns.
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(m_recorder.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers);
        QApplication::sendEvent(m_recorder.get(), &release);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<ShortcutRegistry> m_registry;
    std::unique_ptr<ShortcutManager> m_manager;
    std::unique_ptr<ShortcutRecorder> m_recorder;

private slots:
    void init() {
        const QString path = m_dir.filePath(u"settings.ini"_s);
        QFile::remove(path);
        m_registry = std::make_unique<ShortcutRegistry>(
            std::make_unique<QSettings>(path, QSettings::IniFormat), X11HotKeyBackend::create());
        m_manager = std::make_unique<ShortcutManager>(*m_registry);
        // The area shortcut's default is command+shift+A, which the field shows before any
        // recording.
        m_recorder = std::make_unique<ShortcutRecorder>(u"Area"_s, ShortcutName::areaShortcut(), *m_registry);
        m_recorder->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_recorder.get()));
        QCOMPARE(field()->text(), u"⇧⌘A"_s);
        QVERIFY(hint()->isHidden());
    }

    // The recorder goes first, then the manager, then the registry both of them refer to.
    void cleanup() {
        m_recorder.reset();
        m_manager.reset();
        m_registry.reset();
    }

    void keyTable_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<std::optional<KeyShortcut>>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<QString>("hint"); // empty: none shown

        // Rows that refuse or cancel leave this default in the registry.
        const std::optional<KeyShortcut> unchanged =
            ShortcutManager::defaultShortcut(ShortcutName::areaShortcut());
        const std::optional<KeyShortcut> none;
        // Qt's MetaModifier becomes the command role and AltModifier the option role, as the shown
        // glyphs confirm.
        QTest::newRow("command+shift+K")
            << int(Qt::Key_K) << int(Qt::MetaModifier | Qt::ShiftModifier) << true
            << std::optional(KeyShortcut{Qt::Key_K, Command | Shift}) << u"⇧⌘K"_s << false << QString();
        QTest::newRow("control+option+F5")
            << int(Qt::Key_F5) << int(Qt::ControlModifier | Qt::AltModifier) << true
            << std::optional(KeyShortcut{Qt::Key_F5, Control | Option}) << u"⌃⌥F5"_s << false << QString();
        // Control+Tab reaches the recorder as a key instead of moving focus between widgets.
        QTest::newRow("control+Tab is recorded, not a focus move")
            << int(Qt::Key_Tab) << int(Qt::ControlModifier) << true
            << std::optional(KeyShortcut{Qt::Key_Tab, Control}) << u"⌃⇥"_s << false << QString();
        QTest::newRow("command+Escape")
            << int(Qt::Key_Escape) << int(Qt::MetaModifier) << true
            << std::optional(KeyShortcut{Qt::Key_Escape, Command}) << u"⌘⎋"_s << false << QString();
        const QString addModifier = u"Add ⌃, ⌥ or ⌘ to the key"_s;
        // A refused key keeps recording on and shows the hint; the field's text is not checked
        // while recording.
        QTest::newRow("plain key refused")
            << int(Qt::Key_K) << 0 << false << unchanged << u"Type shortcut"_s << true << addModifier;
        QTest::newRow("shift only refused") << int(Qt::Key_K) << int(Qt::ShiftModifier) << false << unchanged
                                            << u"Type shortcut"_s << true << addModifier;
        const QString unstorable = u"This key cannot be saved: choose another"_s;
        // Keys that cannot be turned into stored text get a different hint and also keep recording
        // on.
        QTest::newRow("key beyond Unicode refused") << 0x110000 << int(Qt::ControlModifier) << false
                                                    << unchanged << u"Type shortcut"_s << true << unstorable;
        QTest::newRow("key Qt does not name refused")
            << 0x01000200 << int(Qt::ControlModifier) << false << unchanged << u"Type shortcut"_s << true
            << unstorable;
        // Escape alone ends recording and restores the shown binding without a change signal.
        QTest::newRow("Escape cancels")
            << int(Qt::Key_Escape) << 0 << false << unchanged << u"⇧⌘A"_s << false << QString();
        // Backspace or Delete alone clears the binding, emits the change with an empty value and
        // shows the empty field text.
        QTest::newRow("Backspace clears")
            << int(Qt::Key_Backspace) << 0 << true << none << u"Record shortcut"_s << false << QString();
        QTest::newRow("Delete clears")
            << int(Qt::Key_Delete) << 0 << true << none << u"Record shortcut"_s << false << QString();
    }

    void keyTable() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, changed);
        QFETCH(std::optional<KeyShortcut>, stored);
        QFETCH(QString, shown);
        QFETCH(bool, recording);
        QFETCH(QString, hint);

        // The spy is made before recording starts, so it counts only the typed key's effect.
        QSignalSpy spy(m_recorder.get(), &ShortcutRecorder::shortcutChanged);
        startRecording();
        // Holding a modifier shows it while waiting for the key.
        // A modifier key's event carries the state before it; modifiers() reports the state after.
        QKeyEvent controlDown(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier);
        QApplication::sendEvent(m_recorder.get(), &controlDown);
        QCOMPARE(field()->text(), u"⌃…"_s);
        QKeyEvent controlUp(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier);
        QApplication::sendEvent(m_recorder.get(), &controlUp);
        // Control down and up leaves recording as it began, so the key typed next is read with
        // only its own modifiers.
        QCOMPARE(field()->text(), u"Type shortcut"_s);

        typeKey(key, Qt::KeyboardModifiers::fromInt(modifiers));

        // The registry is checked as well as the signal, so storing must already have happened
        // during the key press.
        QCOMPARE(m_registry->shortcut(ShortcutName::areaShortcut()), stored);
        QCOMPARE(spy.count(), changed ? 1 : 0);
        if (changed)
            QCOMPARE(spy[0][0].value<std::optional<KeyShortcut>>(), stored);
        QCOMPARE(m_recorder->isRecording(), recording);
        QCOMPARE(this->hint()->isVisible(), !hint.isEmpty());
        if (!hint.isEmpty())
            QCOMPARE(this->hint()->text(), hint);
        // During recording the field shows the waiting text, so the shown binding is checked only
        // once recording ended.
        if (!recording)
            QCOMPARE(field()->text(), shown);
        // A stored binding is grabbed on the server; a cleared one has no grab status at all.
        QCOMPARE(m_registry->grabStatus(ShortcutName::areaShortcut()),
                 stored ? std::optional(GrabStatus::Grabbed) : std::nullopt);
    }

    // Keys the keyboard layout may lack, or that QKeySequence names badly: what is recorded is
    // what the next start reads.
    void recordedKeyReadsBackAtTheNextStart_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("dead grave") << int(Qt::Key_Dead_Grave);
        QTest::newRow("dead a") << int(Qt::Key_Dead_a);
        QTest::newRow("Multi_key") << int(Qt::Key_Multi_key);
        // The last two rows give keys as plain Unicode values rather than named Qt keys.
        QTest::newRow("U+0130") << 0x0130;
        QTest::newRow("U+2126") << 0x2126;
    }

    void recordedKeyReadsBackAtTheNextStart() {
        QFETCH(int, key);
        const KeyShortcut recorded{Qt::Key(key), Control | Option};
        // The grab of these keys does not take on this server, so the registry's not-active
        // warning is expected.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"global shortcut areaShortcut .* is not active"_s));
        startRecording();
        // Control and Alt become the control and option roles of the recorded binding.
        typeKey(key, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(!m_recorder->isRecording());
        QCOMPARE(m_registry->shortcut(ShortcutName::areaShortcut()), recorded);

        // The second registry reads the same file with no backend, which warns that global
        // shortcuts are unsupported.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"no global shortcut support"_s));
        ShortcutRegistry next(
            std::make_unique<QSettings>(m_dir.filePath(u"settings.ini"_s), QSettings::IniFormat), nullptr);
        // The name is declared by hand, as no manager is made for this registry.
        next.declare(ShortcutName::areaShortcut());
        QCOMPARE(next.shortcut(ShortcutName::areaShortcut()), recorded);
    }

    void combinationRefusedByTheServerIsShown() {
        OtherX11Client other;
        QVERIFY(other.isConnected());
        // The other client takes super+shift+K on the root window first; super is the command role
        // under X11.
        QVERIFY(other.grabKey('k', OtherX11Client::super | OtherX11Client::shift));

        // This exact warning comes when the registry's grab of the recorded binding fails.
        QTest::ignoreMessage(QtWarningMsg,
                             "global shortcut areaShortcut command+shift+K is not active: another "
                             "program holds it");
        startRecording();
        // keyClick works here because K has text.
        QTest::keyClick(m_recorder.get(), Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier);

        // The refused grab still stores the binding: the field shows it and the hint says it is
        // inactive.
        QCOMPARE(m_registry->grabStatus(ShortcutName::areaShortcut()), GrabStatus::HeldByOtherClient);
        QCOMPARE(field()->text(), u"⇧⌘K"_s);
        QVERIFY(hint()->isVisible());
        QCOMPARE(hint()->text(), u"Used by another program: not active"_s);

        // A recorder made later shows the same state.
        ShortcutRecorder another(u"Area"_s, ShortcutName::areaShortcut(), *m_registry);
        // The hint follows the registry's grab status, so a new recorder for the same name shows
        // it from construction, even unshown.
        QVERIFY(!another.findChild<QLabel*>(u"hint"_s)->isHidden());

        startRecording();
        // super+shift+J is held by no one, so the grab succeeds and the hint hides.
        QTest::keyClick(m_recorder.get(), Qt::Key_J, Qt::MetaModifier | Qt::ShiftModifier);
        QCOMPARE(m_registry->grabStatus(ShortcutName::areaShortcut()), GrabStatus::Grabbed);
        QVERIFY(hint()->isHidden());
    }

    // Keys are typed on the X server with xdotool, so they pass through the real grabs; the window
    // must be active to receive them.
    void boundCombinationTypedWhileRecordingIsRecorded() {
        QStringList presses;
        for (const ShortcutName& name : ShortcutName::all())
            m_registry->onKeyDown(name, this, [&presses, name] { presses << name.identifier(); });
        QSignalSpy spy(m_recorder.get(), &ShortcutRecorder::shortcutChanged);
        m_recorder->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_recorder.get()));
        startRecording();

        // The screen shortcut's combination, typed on the real keyboard.
        QCOMPARE(QProcess::execute(u"xdotool"_s, {u"key"_s, u"super+shift+s"_s}), 0);
        // While recording, the grabbed screen combination goes to the recorder instead of firing
        // the screen handler.
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(m_registry->shortcut(ShortcutName::areaShortcut()),
                 (KeyShortcut{Qt::Key_S, Command | Shift}));
        QVERIFY(presses.isEmpty());

        // Recording over: the combination fires both names bound to it again.
        QCOMPARE(QProcess::execute(u"xdotool"_s, {u"key"_s, u"super+shift+s"_s}), 0);
        // Area now shares command+shift+S with the screen shortcut, and one press fires both, area
        // first.
        QTRY_COMPARE(presses, (QStringList{u"areaShortcut"_s, u"screenShortcut"_s}));
    }

    // Clicking a second recorder ends the first one's recording, so only one records at a time.
    void movingToAnotherRecorderHandsItTheKeys() {
        // Two recorders in one window, as on the preferences screen.
        QWidget window;
        auto* first = new ShortcutRecorder(u"Area"_s, ShortcutName::areaShortcut(), *m_registry, &window);
        auto* second =
            new ShortcutRecorder(u"Screen"_s, ShortcutName::screenShortcut(), *m_registry, &window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(first);
        layout->addWidget(second);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QStringList presses;
        // This handler would record a press if the area binding fired instead of being recorded.
        m_registry->onKeyDown(ShortcutName::areaShortcut(), this, [&presses] { presses << u"area"_s; });

        QTest::mouseClick(first->findChild<QPushButton*>(u"field"_s), Qt::LeftButton);
        QVERIFY(first->isRecording());
        QTest::mouseClick(second->findChild<QPushButton*>(u"field"_s), Qt::LeftButton);
        QVERIFY(!first->isRecording());
        QVERIFY(second->isRecording());

        QSignalSpy spy(second, &ShortcutRecorder::shortcutChanged);
        // super+shift+a is the area shortcut's grabbed default; it is recorded for the screen
        // shortcut and fires nothing.
        QCOMPARE(QProcess::execute(u"xdotool"_s, {u"key"_s, u"super+shift+a"_s}), 0);
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(m_registry->shortcut(ShortcutName::screenShortcut()),
                 (KeyShortcut{Qt::Key_A, Command | Shift}));
        QVERIFY(presses.isEmpty());
    }
};

QTEST_MAIN(ShortcutRecorderTest)
#include "ShortcutRecorderTest.moc"
