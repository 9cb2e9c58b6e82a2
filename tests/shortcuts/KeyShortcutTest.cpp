// The stored text of a combination and the combination a key event gives.
#include "shortcuts/KeyShortcut.h"

#include <QMetaEnum>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace wexo;
using namespace Qt::StringLiterals;
using enum ModifierRole;

// Checks KeyShortcut's text form in both directions, text from earlier versions, keys and text
// that must be refused, and how Qt modifier flags map to roles.
class KeyShortcutTest : public QObject {
    Q_OBJECT

private slots:
    void textRoundTrip_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        // Modifier roles are written in a fixed order before the key, joined by +, even when the
        // key itself is + or a comma.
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
        // Keys QKeySequence has no name for, or whose name it reads as another key.
        QTest::newRow("dead grave") << int(Qt::Key_Dead_Grave) << int(Control) << u"control+Key_Dead_Grave"_s;
        QTest::newRow("dead a") << int(Qt::Key_Dead_a) << int(Option) << u"option+Key_Dead_a"_s;
        QTest::newRow("Multi_key") << int(Qt::Key_Multi_key) << int(Command) << u"command+Key_Multi_key"_s;
        QTest::newRow("Direction_R") << int(Qt::Key_Direction_R) << int(Control)
                                     << u"control+Key_Direction_R"_s;
        QTest::newRow("U+0130") << 0x0130 << int(Control) << u"control+\u0130"_s;
        QTest::newRow("U+2126") << 0x2126 << int(Control) << u"control+\u2126"_s;
        QTest::newRow("U+03A9") << 0x03a9 << int(Control) << u"control+\u03a9"_s;
        QTest::newRow("U+212A") << 0x212a << int(Command) << u"command+\u212a"_s;
        // A lower-case letter, the micro sign, a no-break space and a combining grave are written
        // as U+ with four hex digits, while U+0130, U+2126, U+03A9 and U+212A are written as the
        // characters themselves.
        QTest::newRow("lower-case letter") << int('a') << int(Control) << u"control+U+0061"_s;
        QTest::newRow("micro sign") << 0x00b5 << int(Control) << u"control+U+00B5"_s;
        QTest::newRow("no-break space") << 0x00a0 << int(Control) << u"control+U+00A0"_s;
        QTest::newRow("combining grave") << 0x0300 << int(Control) << u"control+U+0300"_s;
        // A code point above U+FFFF is written as the character, which a QString holds as a
        // surrogate pair.
        QTest::newRow("beyond the BMP") << 0x1f600 << int(Control) << u"control+\U0001f600"_s;
    }

    void textRoundTrip() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        // ModifierRoles::fromInt turns the row's int back into role flags.
        const KeyShortcut shortcut{Qt::Key(key), ModifierRoles::fromInt(modifiers)};
        QVERIFY(shortcut.isStorable());
        QCOMPARE(shortcut.toText(), text);
        QCOMPARE(KeyShortcut::fromText(text), shortcut);

        // Through a settings file, as the registry stores it.
        QTemporaryDir dir;
        const QString path = dir.filePath(u"settings.ini"_s);
        // The temporary QSettings is destroyed at the end of this statement, writing the file. A
        // second instance then reads it back, so INI escaping of rows like the comma key is
        // covered.
        QSettings(path, QSettings::IniFormat).setValue(u"shortcuts/x"_s, shortcut.toText());
        QCOMPARE(
            KeyShortcut::fromText(QSettings(path, QSettings::IniFormat).value(u"shortcuts/x"_s).toString()),
            shortcut);
    }

    // Text that earlier versions wrote reads as the key it was written for, where the text
    // tells it.
    void earlierTextReads_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("letter") << u"command+shift+A"_s << int(Qt::Key_A) << int(Command | Shift);
        QTest::newRow("named key") << u"option+PgUp"_s << int(Qt::Key_PageUp) << int(Option);
        QTest::newRow("media key") << u"control+Media Play"_s << int(Qt::Key_MediaPlay) << int(Control);
        // Lower-case text reads as the upper-case Qt key, unlike the U+0061 form written now for
        // an actual lower-case key.
        QTest::newRow("lower case reads upper") << u"control+k"_s << int(Qt::Key_K) << int(Control);
        QTest::newRow("U+0130") << u"control+\u0130"_s << 0x0130 << int(Control);
        QTest::newRow("U+2126") << u"control+\u2126"_s << 0x2126 << int(Control);
        // Reads as key 0x039c, not as the micro sign 0x00b5.
        QTest::newRow("micro sign written upper") << u"control+\u039c"_s << 0x039c << int(Control);
    }

    void earlierTextReads() {
        QFETCH(QString, text);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QCOMPARE(KeyShortcut::fromText(text), (KeyShortcut{Qt::Key(key), ModifierRoles::fromInt(modifiers)}));
    }

    void unstorableKeys_data() {
        QTest::addColumn<int>("key");
        // Each row must report unstorable, and its text, whatever toText gives, must not read back
        // as a shortcut.
        QTest::newRow("no key") << 0;
        QTest::newRow("surrogate") << 0xd800;
        QTest::newRow("beyond Unicode") << 0x110000;
        QTest::newRow("no Qt key") << 0x01000200;
        QTest::newRow("unknown") << int(Qt::Key_unknown);
    }

    void unstorableKeys() {
        QFETCH(int, key);
        const KeyShortcut shortcut{Qt::Key(key), Control};
        QVERIFY(!shortcut.isStorable());
        QCOMPARE(KeyShortcut::fromText(shortcut.toText()), std::nullopt);
    }

    // Every key Qt names and every character: the recorder stores none it cannot read back.
    void everyStorableKeyRoundTrips() {
        QList<int> keys;
        // Every named Qt::Key enumerator plus every code point from 1 to 0x10FFFF, about 1.1
        // million keys, each tried with Control.
        const QMetaEnum names = QMetaEnum::fromType<Qt::Key>();
        for (int i = 0; i < names.keyCount(); ++i)
            keys.append(names.value(i));
        for (int c = 1; c <= 0x10ffff; ++c)
            keys.append(c);
        qsizetype stored = 0;
        for (const int key : std::as_const(keys)) {
            const KeyShortcut shortcut{Qt::Key(key), Control};
            if (!shortcut.isStorable())
                continue;
            ++stored;
            const QString text = shortcut.toText();
            // Only storable keys must round-trip; the message prints the key in hex with its
            // written text.
            if (KeyShortcut::fromText(text) != shortcut)
                QFAIL(qPrintable(
                    u"key 0x%1 is written as %2 and does not read back"_s.arg(key, 0, 16).arg(text)));
        }
        // Every character but the surrogates, and the keys beyond them.
        QCOMPARE_GT(stored, 0x10ffff - 0x800);
    }

    void unreadableText_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("roles only") << u"command+shift+"_s;
        QTest::newRow("unknown role") << u"hyper+A"_s;
        QTest::newRow("two keys") << u"command+A, B"_s;
        QTest::newRow("Qt modifier names") << u"Meta+Shift+A"_s;
        QTest::newRow("not a key") << u"command+Banana"_s;
        // The U+ form needs at least one hex digit, a nonzero value, no surrogate and nothing
        // above U+10FFFF; seven digits are refused even for a small value.
        QTest::newRow("no code point") << u"control+U+"_s;
        QTest::newRow("not hexadecimal") << u"control+U+12G4"_s;
        QTest::newRow("code point zero") << u"control+U+0"_s;
        QTest::newRow("surrogate code point") << u"control+U+D800"_s;
        QTest::newRow("beyond Unicode") << u"control+U+110000"_s;
        QTest::newRow("too many digits") << u"control+U+0000041"_s;
        // A Key_ name must be an exact, unqualified Qt::Key enumerator other than Key_unknown,
        // with nothing after it.
        QTest::newRow("unknown enumerator") << u"control+Key_Banana"_s;
        QTest::newRow("Key_unknown") << u"control+Key_unknown"_s;
        QTest::newRow("qualified enumerator") << u"control+Qt::Key_A"_s;
        QTest::newRow("enumerator and more") << u"control+Key_A+B"_s;
        // Earlier versions wrote dead keys as a character and a lone surrogate, lost on storing.
        QTest::newRow("dead key of earlier versions") << u"control+\u17c4?"_s;
    }

    void unreadableText() {
        QFETCH(QString, text);
        QCOMPARE(KeyShortcut::fromText(text), std::nullopt);
    }

    void fromKeyCombinationMapsRoles() {
        // Super is Qt's Meta on X11; keypad and group switch have no role.
        const KeyShortcut shortcut = KeyShortcut::fromKeyCombination(
            Qt::MetaModifier | Qt::AltModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier | Qt::Key_5);
        // Meta becomes Command and Alt becomes Option, while Keypad and GroupSwitch are dropped
        // without a role.
        QCOMPARE(shortcut, (KeyShortcut{Qt::Key_5, Command | Option}));
        QCOMPARE(KeyShortcut::fromKeyCombination(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_K),
                 (KeyShortcut{Qt::Key_K, Control | Shift}));
    }
};

QTEST_GUILESS_MAIN(KeyShortcutTest)
#include "KeyShortcutTest.moc"
