// The shortcuts screen where the desktop lets no program take global shortcuts: no recorders
// (they could not work), but each shortcut's `wexo --action` command to bind in the desktop's
// keyboard settings.

#include "WindowTestSupport.h"
#include "preferences/PreferencesShortcutsView.h"
#include "preferences/PreferencesView.h"
#include "preferences/StartAtLogin.h"
#include "shortcuts/ShortcutManager.h"
#include "shortcuts/ShortcutRecorder.h"
#include "shortcuts/ShortcutRegistry.h"
#include "ui/WindowHints.h"

#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace wexo;

class ShortcutCommandsTest : public QObject {
    Q_OBJECT

private slots:
    // Passing nullptr as the registry's second argument stands for a desktop without global
    // shortcuts. In that case the shortcuts screen shows one command label per shortcut instead of
    // recorders.
    void withoutGlobalShortcutsTheScreenNamesTheCommands() {
        // The settings file and the autostart folder both live in this temporary folder, so
        // nothing outside the test is touched.
        QTemporaryDir dir;
        ShortcutRegistry registry(
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat),
            nullptr);
        ShortcutManager manager(registry);
        // Window hints that do nothing: keyboard grabs fail and blur is reported as unavailable.
        class NoHints : public WindowHints {
        public:
            void setOnAllDesktops(QWidget*) override {}
            void setSkipTaskbar(QWidget*) override {}
            void setBlurBehind(QWidget*, bool) override {}
            bool grabKeyboard(QWidget*) override { return false; }
            bool isBlurBehindAvailable() const override { return false; }
            void refreshBlurBehind() override {}
        } hints;
        StartAtLogin startAtLogin(dir.filePath(QStringLiteral("autostart")), QStringLiteral("wexo"));
        PreferencesView window(manager, startAtLogin, hints);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Switches screens without a click, then waits for the slide to end before taking the
        // screenshot.
        window.setScreen(PreferencesScreen::Shortcuts);
        QTRY_VERIFY(!window.isSliding());
        QVERIFY(test::saveScreenshot(&window, QStringLiteral("preferences-shortcut-commands")));
        PreferencesShortcutsView& view = *window.shortcutsView();

        QVERIFY(view.recorders().isEmpty());
        QVERIFY(view.findChildren<ShortcutRecorder*>().isEmpty());
        // Each label's object name is the shortcut's key and its text is the command to bind; for
        // example, areaShortcut runs "wexo --action area".
        const QMap<QString, QString> expected{
            {QStringLiteral("areaShortcut"), QStringLiteral("wexo --action area")},
            {QStringLiteral("screenShortcut"), QStringLiteral("wexo --action screen")},
            {QStringLiteral("showHideAppShortcut"), QStringLiteral("wexo --action toggle-bar")},
            {QStringLiteral("showHideChatShortcut"), QStringLiteral("wexo --action toggle-chat")},
        };
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            auto* command = view.findChild<QLabel*>(it.key());
            QVERIFY2(command, qPrintable(it.key()));
            QCOMPARE(command->text(), it.value());
            QVERIFY(command->isVisible());
            // No wrapping and a width of at least the size hint mean each command shows on one
            // line in full.
            QVERIFY(!command->wordWrap());
            QCOMPARE_GE(command->width(), command->sizeHint().width());
            // Mouse selection lets the user copy the command into the desktop's keyboard settings.
            QVERIFY(command->textInteractionFlags() & Qt::TextSelectableByMouse);
        }
    }

    // With a backend the same screen has its four recorders and no commands.
    void withGlobalShortcutsTheScreenHasRecorders() {
        QTemporaryDir dir;
        // A backend that reports every requested grab as Grabbed and supplies no key characters.
        class Backend : public HotKeyBackend {
        public:
            QList<GrabStatus> setGrabs(const QList<HotKey>& hotKeys) override {
                return QList<GrabStatus>(hotKeys.size(), GrabStatus::Grabbed);
            }
            std::optional<QString> keyCharacter(Qt::Key) const override { return std::nullopt; }
        };
        ShortcutRegistry registry(
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat),
            std::make_unique<Backend>());
        ShortcutManager manager(registry);
        // The view is built on its own, without a window, with an empty second argument.
        PreferencesShortcutsView view(manager, {});
        QCOMPARE(view.recorders().size(), 4);
        // The command block, found by its object name "actionCommands", must not exist.
        QVERIFY(!view.findChild<QWidget*>(QStringLiteral("actionCommands")));
    }
};

QTEST_MAIN(ShortcutCommandsTest)
#include "ShortcutCommandsTest.moc"
