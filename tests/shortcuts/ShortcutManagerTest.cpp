// Defaults, persistence across restarts, clearing, the change event and the display text,
// with the registry grabbing on the real X server (US layout).
#include "shortcuts/ShortcutManager.h"
#include "OtherX11Client.h"
#include "app/AppServices.h"
#include "core/AnalyticsClient.h"
#include "shortcuts/ShortcutRegistry.h"
#include "shortcuts/X11HotKeyBackend.h"

#include <QApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

using namespace wexo;
using namespace Qt::StringLiterals;
using enum ModifierRole;

namespace {

// A placeholder for text(): a cleared binding shows whatever placeholder the caller passes.
const QString emDash = u"\u2014"_s;

} // namespace

// Every test builds registries over one settings file in a temporary directory, which init deletes
// first, so each test begins with nothing stored and grabs on the real server.
class ShortcutManagerTest : public QObject {
    Q_OBJECT

private:
    QString settingsPath() const { return m_dir.filePath(u"settings.ini"_s); }

    // One application start: a registry over the settings file and the manager over it.
    std::unique_ptr<ShortcutRegistry> start() const {
        // Each call opens its own QSettings on the same file, so a registry made after an earlier
        // one is destroyed reads what that one wrote.
        return std::make_unique<ShortcutRegistry>(
            std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat), X11HotKeyBackend::create());
    }

    QString stored(const ShortcutName& name) const {
        // Reads the raw text under "shortcuts/" plus the name's identifier; an empty string when
        // the key is absent.
        return QSettings(settingsPath(), QSettings::IniFormat)
            .value(u"shortcuts/"_s + name.identifier())
            .toString();
    }

    QTemporaryDir m_dir;

private slots:
    // Removing only the file gives each test a first start; the directory lasts for the whole run.
    void init() { QFile::remove(settingsPath()); }

    void firstStartStoresAndShowsTheDefaults() {
        const auto registry = start();
        const ShortcutManager manager(*registry);

        QStringList texts;
        // The four names come in the order compared below: area, screen, show/hide app, show/hide
        // chat.
        for (const ShortcutName& name : ShortcutName::all()) {
            QVERIFY(manager.shortcuts().contains(name));
            texts << manager.text(name, u"??"_s);
            QCOMPARE(registry->grabStatus(name), GrabStatus::Grabbed);
        }
        // Glyphs put the modifiers in the fixed order ⌃⌥⇧⌘ before the key, so command+shift+A
        // reads ⇧⌘A.
        QCOMPARE(texts, (QStringList{u"⇧⌘A"_s, u"⇧⌘S"_s, u"⌥⌘H"_s, u"⌥⌘C"_s}));
        // The stored text spells modifiers as words in another order than the glyphs: command
        // before shift here, option before control for Control|Option below.
        QCOMPARE(stored(ShortcutName::areaShortcut()), u"command+shift+A"_s);
        QCOMPARE(stored(ShortcutName::screenShortcut()), u"command+shift+S"_s);
        QCOMPARE(stored(ShortcutName::showHideAppShortcut()), u"command+option+H"_s);
        QCOMPARE(stored(ShortcutName::showHideChatShortcut()), u"command+option+C"_s);
    }

    void applicationManagerUsesTheApplicationSettings() {
        // AppServices makes its own registry and manager over the application-scoped QSettings
        // read back at the end, not this test's temporary file.
        AppServices services(SessionKind::X11);
        const ShortcutManager& manager = services.shortcutManager();
        QCOMPARE(manager.text(ShortcutName::showHideChatShortcut(), u"??"_s), u"⌥⌘C"_s);
        QCOMPARE(services.shortcutRegistry().grabStatus(ShortcutName::showHideChatShortcut()),
                 GrabStatus::Grabbed);
        QCOMPARE(QSettings(u"Wexo"_s, u"Wexo"_s).value(u"shortcuts/showHideChatShortcut"_s).toString(),
                 u"command+option+C"_s);
    }

    void recordedBindingSurvivesRestart() {
        const KeyShortcut recorded{Qt::Key_K, Control | Option};
        {
            const auto registry = start();
            ShortcutManager manager(*registry);
            registry->setShortcut(ShortcutName::screenShortcut(), recorded);
            // The registry takes the binding and the manager is told separately, as the recorder's
            // change signal does when wired to it.
            manager.shortcutChanged(ShortcutName::screenShortcut(), recorded);
        }
        const auto registry = start();
        const ShortcutManager manager(*registry);
        QCOMPARE(manager.shortcuts().value(ShortcutName::screenShortcut()), recorded);
        QCOMPARE(manager.text(ShortcutName::screenShortcut(), u"??"_s), u"⌃⌥K"_s);
        QCOMPARE(registry->grabStatus(ShortcutName::screenShortcut()), GrabStatus::Grabbed);
        QCOMPARE(stored(ShortcutName::screenShortcut()), u"option+control+K"_s);
    }

    void clearedBindingShowsPlaceholderUntilNextStart() {
        {
            const auto registry = start();
            ShortcutManager manager(*registry);
            // Clearing removes the key from the file, while the manager keeps the name with an
            // empty value.
            registry->setShortcut(ShortcutName::areaShortcut(), std::nullopt);
            manager.shortcutChanged(ShortcutName::areaShortcut(), std::nullopt);

            QVERIFY(manager.shortcuts().contains(ShortcutName::areaShortcut()));
            QCOMPARE(manager.shortcuts().value(ShortcutName::areaShortcut()), std::nullopt);
            // The cleared name yields exactly the placeholder passed, whichever it is.
            QCOMPARE(manager.text(ShortcutName::areaShortcut(), emDash), emDash);
            QCOMPARE(manager.text(ShortcutName::areaShortcut(), u"??"_s), u"??"_s);
            QVERIFY(!QSettings(settingsPath(), QSettings::IniFormat).contains(u"shortcuts/areaShortcut"_s));
        }
        // With no stored key the next start treats the name as new, shows its default and writes
        // it back.
        const auto registry = start();
        const ShortcutManager manager(*registry);
        QCOMPARE(manager.text(ShortcutName::areaShortcut(), emDash), u"⇧⌘A"_s);
        QCOMPARE(stored(ShortcutName::areaShortcut()), u"command+shift+A"_s);
    }

    // "command+" has a modifier but no key, so it does not parse.
    void unreadableStoredBindingGetsTheDefault() {
        QSettings(settingsPath(), QSettings::IniFormat)
            .setValue(u"shortcuts/showHideAppShortcut"_s, u"command+"_s);
        // The expectation must precede start(), since the warning comes while the registry and
        // manager are built.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"unreadable binding"_s));
        const auto registry = start();
        const ShortcutManager manager(*registry);
        QCOMPARE(manager.text(ShortcutName::showHideAppShortcut(), u"??"_s), u"⌥⌘H"_s);
    }

    // A stored binding is held only under the recorder's rule: without command, option or
    // control it would take a typed key from every application, so it is refused, logged, and
    // the name gets its default.
    void storedBindingWithoutARealModifierGetsTheDefault_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<uint>("keysym");    // probed by another program with...
        QTest::addColumn<uint>("modifiers"); // ...exactly these modifiers
        // Latin-1 keysyms equal their characters, so uint('s') names the S key for the probe.
        QTest::newRow("plain letter") << u"screenShortcut"_s << u"S"_s << true << uint('s') << uint(0);
        QTest::newRow("shift and a letter")
            << u"areaShortcut"_s << u"shift+A"_s << true << uint('a') << uint(XCB_MOD_MASK_SHIFT);
        QTest::newRow("plain function key")
            << u"showHideAppShortcut"_s << u"F5"_s << true << uint(0xffc2) << uint(0);
        // Control alone counts as a real modifier, so this text is kept and grabbed, and the probe
        // is refused.
        QTest::newRow("control and a letter is kept") << u"showHideChatShortcut"_s << u"control+K"_s << false
                                                      << uint('k') << uint(XCB_MOD_MASK_CONTROL);
    }

    void storedBindingWithoutARealModifierGetsTheDefault() {
        QFETCH(QString, name);
        QFETCH(QString, stored);
        QFETCH(bool, refused);
        QFETCH(uint, keysym);
        QFETCH(uint, modifiers);
        const auto all = ShortcutName::all();
        // Finds the ShortcutName whose identifier matches the row; every row uses an existing
        // identifier, so the dereference is valid.
        const ShortcutName shortcutName = *std::find_if(
            all.begin(), all.end(), [&](const ShortcutName& n) { return n.identifier() == name; });
        QSettings(settingsPath(), QSettings::IniFormat).setValue(u"shortcuts/"_s + name, stored);
        // The warning quotes the stored text and the identifier; escaping keeps the + in shift+A
        // from acting as a regex quantifier.
        if (refused)
            QTest::ignoreMessage(
                QtWarningMsg,
                QRegularExpression(u"ignoring binding \"%1\" of \"%2\" - it needs command, "
                                   "option or control"_s.arg(QRegularExpression::escape(stored), name)));
        const auto registry = start();
        const ShortcutManager manager(*registry);

        // A refused row expects the name's default, a kept row exactly the parsed stored text.
        const KeyShortcut expected =
            refused ? ShortcutManager::defaultShortcut(shortcutName) : *KeyShortcut::fromText(stored);
        QCOMPARE(manager.shortcuts().value(shortcutName), expected);
        // Either way the file ends up holding the binding in force, so a refused text is
        // overwritten.
        QCOMPARE(this->stored(shortcutName), expected.toText());
        QCOMPARE(registry->grabStatus(shortcutName), GrabStatus::Grabbed);
        // Another program can take the stored combination exactly when Wexo does not hold it.
        OtherX11Client other;
        QVERIFY(other.isConnected());
        // For a refused row the registry never grabbed the stored combination, so the other
        // client's grab succeeds; for the kept row the registry already holds control+K and the
        // server refuses it.
        QCOMPARE(other.grabKey(keysym, uint16_t(modifiers)), refused);
    }

    void shortcutChangedNotifiesAndSendsTheEvent() {
        const auto registry = start();
        ShortcutManager manager(*registry);
        QSignalSpy changed(&manager, &ShortcutManager::shortcutsChanged);
        // The spy watches the shared instance the manager reports to.
        QSignalSpy tracked(&AnalyticsClient::shared(), &AnalyticsClient::tracked);

        const KeyShortcut recorded{Qt::Key_F2, Command};
        manager.shortcutChanged(ShortcutName::showHideChatShortcut(), recorded);

        // The signal is emitted synchronously, once, by the time shortcutChanged returns.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(manager.shortcuts().value(ShortcutName::showHideChatShortcut()), recorded);
        // The analytics event can arrive later, so it is awaited; its arguments are the event name
        // and a property map holding the identifier.
        QTRY_COMPARE(tracked.count(), 1);
        QCOMPARE(tracked[0][0].toString(), u"Keyboard Shortcut Changed"_s);
        QCOMPARE(tracked[0][1].toMap().value(u"shortcut"_s).toString(), u"showHideChatShortcut"_s);
    }

    void displayString_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        // All five roles in one row fix the order: ⌃⌥⇧⌘, then Function as U+1F310 with the text
        // presentation selector U+FE0E, then the key.
        QTest::newRow("glyph order") << int(Qt::Key_A) << int(Command | Option | Control | Shift | Function)
                                     << u"⌃⌥⇧⌘\U0001F310\uFE0EA"_s;
        QTest::newRow("return") << int(Qt::Key_Return) << int(Command) << u"⌘↩"_s;
        QTest::newRow("tab") << int(Qt::Key_Tab) << int(Option) << u"⌥⇥"_s;
        QTest::newRow("space") << int(Qt::Key_Space) << int(Control) << u"⌃␣"_s;
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << int(Command) << u"⌘⌫"_s;
        QTest::newRow("delete") << int(Qt::Key_Delete) << int(Command) << u"⌘⌦"_s;
        QTest::newRow("escape") << int(Qt::Key_Escape) << int(Command) << u"⌘⎋"_s;
        QTest::newRow("arrow") << int(Qt::Key_Left) << int(Command) << u"⌘←"_s;
        QTest::newRow("function key") << int(Qt::Key_F12) << int(Command | Shift) << u"⇧⌘F12"_s;
        QTest::newRow("digit") << int(Qt::Key_7) << int(Command) << u"⌘7"_s;
        // The layout's unshifted character of the key: "!" is on the "1" key.
        QTest::newRow("shifted symbol") << int(Qt::Key_Exclam) << int(Command | Shift) << u"⇧⌘1"_s;
        // { lies on the [ key of the US layout, so Control with BraceLeft shows ⌃[.
        QTest::newRow("brace") << int(Qt::Key_BraceLeft) << int(Control) << u"⌃["_s;
        // A key the layout lacks is shown as U+FFFD, the replacement character.
        QTest::newRow("not on the layout") << 0x0416 << int(Command) << u"⌘\uFFFD"_s;
    }

    void displayString() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        const auto registry = start();
        // displayString is static but takes the registry, whose backend maps the key to the
        // layout's cap.
        QCOMPARE(ShortcutManager::displayString({Qt::Key(key), ModifierRoles::fromInt(modifiers)}, *registry),
                 text);
    }

    // Without a window system keyboard the key's own character names it, layout or not.
    void displayStringWithoutABackend() {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"no global shortcut support"_s));
        // A null backend makes the registry warn and work without any grabs.
        const ShortcutRegistry registry(std::make_unique<QSettings>(settingsPath(), QSettings::IniFormat),
                                        nullptr);
        // With no layout lookup, a shifted symbol and a non-Latin key show their own characters.
        QCOMPARE(ShortcutManager::displayString({Qt::Key_Exclam, Command}, registry), u"⌘!"_s);
        QCOMPARE(ShortcutManager::displayString({Qt::Key(0x0416), Command}, registry), u"⌘Ж"_s);
        QCOMPARE(ShortcutManager::displayString({Qt::Key_F3, Option}, registry), u"⌥F3"_s);
    }
};

QTEST_MAIN(ShortcutManagerTest)
#include "ShortcutManagerTest.moc"
