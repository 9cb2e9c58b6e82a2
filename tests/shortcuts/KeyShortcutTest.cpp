// The stored text of a combination and the combination a key event gives.
#include "shortcuts/KeyShortcut.h"

#include <QTest>

using namespace wexo;
using namespace Qt::StringLiterals;
using enum ModifierRole;

class KeyShortcutTest : public QObject {
    Q_OBJECT

private slots:
    void textRoundTrip_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::newRow("area default") << int(Qt::Key_A) << int(Command | Shift) << u"command+shift+A"_s;
        QTest::newRow("chat default") << int(Qt::Key_C) << int(Command | Option) << u"command+option+C"_s;
        QTest::newRow("all roles") << int(Qt::Key_Z) << int(Command | Option | Control | Shift | Function)
                                   << u"command+option+control+shift+function+Z"_s;
        QTest::newRow("function key") << int(Qt::Key_F12) << int(Control) << u"control+F12"_s;
        QTest::newRow("space") << int(Qt::Key_Space) << int(Option) << u"option+Space"_s;
        QTest::newRow("plus key") << int(Qt::Key_Plus) << int(Command) << u"command++"_s;
        QTest::newRow("comma key") << int(Qt::Key_Comma) << int(Command) << u"command+,"_s;
        QTest::newRow("non-Latin key") << 0x0416 << int(Control) << u"control+Ж"_s;
        QTest::newRow("no modifier") << int(Qt::Key_F1) << 0 << u"F1"_s;
    }

    void textRoundTrip() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        const KeyShortcut shortcut{Qt::Key(key), ModifierRoles::fromInt(modifiers)};
        QCOMPARE(shortcut.toText(), text);
        QCOMPARE(KeyShortcut::fromText(text), shortcut);
    }

    void unreadableText_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("roles only") << u"command+shift+"_s;
        QTest::newRow("unknown role") << u"hyper+A"_s;
        QTest::newRow("two keys") << u"command+A, B"_s;
        QTest::newRow("Qt modifier names") << u"Meta+Shift+A"_s;
        QTest::newRow("not a key") << u"command+Banana"_s;
    }

    void unreadableText() {
        QFETCH(QString, text);
        QCOMPARE(KeyShortcut::fromText(text), std::nullopt);
    }

    void fromKeyCombinationMapsRoles() {
        // Super is Qt's Meta on X11; keypad and group switch have no role.
        const KeyShortcut shortcut = KeyShortcut::fromKeyCombination(
            Qt::MetaModifier | Qt::AltModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier | Qt::Key_5);
        QCOMPARE(shortcut, (KeyShortcut{Qt::Key_5, Command | Option}));
        QCOMPARE(KeyShortcut::fromKeyCombination(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_K),
                 (KeyShortcut{Qt::Key_K, Control | Shift}));
    }
};

QTEST_GUILESS_MAIN(KeyShortcutTest)
#include "KeyShortcutTest.moc"
