// What a screen reader gets from Wexo's windows: the names, roles and descriptions of the bar's,
// the chat window's and the preferences' controls through QAccessible, the transcript's text, the
// Tab order and Escape; and once the bar's buttons as a separate reader process reads them over
// AT-SPI on the session's accessibility bus.
#include "bar/BarShortcutButton.h"
#include "bar/BarView.h"
#include "bar/BarWindowManager.h"
#include "capture/ScreenshotStore.h"
#include "chat_window/ChatWindowController.h"
#include "chat_window/KeyableWindow.h"
#include "chat_window/MessageBubbleView.h"
#include "chat_window/MessageInputWithScreenshotView.h"
#include "chat_window/ScreenshotChatView.h"
#include "conversation/FakeAiClient.h"
#include "conversation/ScreenshotChatViewModel.h"
#include "preferences/PreferencesHomeView.h"
#include "preferences/PreferencesShortcutsView.h"
#include "preferences/PreferencesView.h"
#include "preferences/PreferencesWindowController.h"
#include "preferences/PreferencesWindowManager.h"
#include "shortcuts/ShortcutPanel.h"
#include "shortcuts/ShortcutRecorder.h"
#include "shortcuts/ShortcutRow.h"
#include "support/TestServices.h"
#include "ui/IconButton.h"
#include "ui/RoundedButton.h"
#include "ui/Theme.h"
#include "ui/ToggleSwitch.h"

#include <QAccessible>
#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QTextEdit>

using namespace wexo;
using namespace Qt::StringLiterals;

namespace {

// A null result would crash the helpers that dereference it, so they are used only on widgets of
// the application.
QAccessibleInterface* accessible(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

QString name(QObject* object) {
    return accessible(object)->text(QAccessible::Name);
}

// Every name under the interface, depth first: what a reader walking the window meets.
void collectNames(QAccessibleInterface* interface, QStringList& names) {
    // The parent's name comes before its children's, in child index order. A null child is skipped
    // together with its subtree.
    names.append(interface->text(QAccessible::Name));
    for (int i = 0; i < interface->childCount(); ++i)
        if (QAccessibleInterface* child = interface->child(i))
            collectNames(child, names);
}

// Whether the control is drawn with the blue keyboard-focus ring along its top edge.
bool showsFocusRing(QWidget* control) {
    // The centre of row 1 lies under a 2 px ring stroked on a track inset by 1 px. A blue ring of
    // (10, 132, 255) passes the test, while the green or faint white track does not.
    const QImage image = control->grab().toImage();
    const QColor top(image.pixel(image.width() / 2, 1));
    return top.blue() > 200 && top.red() < 100;
}

QStringList namesUnder(QWidget* window) {
    QStringList names;
    collectNames(accessible(window), names);
    return names;
}

// Presses Tab `count` times and names the control that has the focus after each.
QStringList tabThrough(int count) {
    QStringList visited;
    for (int i = 0; i < count; ++i) {
        // Keys go to the focused widget, or to the active window when nothing has focus, so the
        // first Tab enters the focus chain.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget()
                                                    : QApplication::activeWindow(),
                        Qt::Key_Tab);
        visited.append(QApplication::focusWidget() ? name(QApplication::focusWidget()) : u"<none>"_s);
    }
    return visited;
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

private:
    // A frameless top-level stands in for the place beside which the chat and preferences windows
    // are opened.
    QWidget m_anchor{nullptr, Qt::Window | Qt::FramelessWindowHint};

    static BarView* bar() { return test::appServices().barWindowManager().barWindow(); }

    // Returns the first child of that type whose accessible name matches, in findChildren order,
    // or null when none does.
    template <typename Control> static Control* named(QWidget* in, const QString& accessibleName) {
        for (Control* candidate : in->findChildren<Control*>())
            if (name(candidate) == accessibleName)
                return candidate;
        return nullptr;
    }

    static void expectControl(QObject* control, QAccessible::Role role, const QString& expectedName,
                              const QString& description) {
        QVERIFY2(control, qPrintable(expectedName));
        QAccessibleInterface* interface = accessible(control);
        QVERIFY(interface);
        QCOMPARE(interface->role(), role);
        QCOMPARE(interface->text(QAccessible::Name), expectedName);
        // The comparison is exact, so an empty expected description requires the control to give
        // no description at all.
        QCOMPARE(interface->text(QAccessible::Description), description);
    }

private slots:
    void initTestCase() {
        test::appServices();
        // The embedded face is registered before the bar is first shown and laid out.
        Theme::registerFonts();
        bar()->show();
        QVERIFY(QTest::qWaitForWindowExposed(bar()));
    }

    // First, while the bar is the only window: a reader in another process, over AT-SPI.
    void aReaderOnTheAccessibilityBusGetsTheBarsButtons() {
        QProcess reader;
        reader.setProcessChannelMode(QProcess::SeparateChannels);
        // The reader receives the application's name, by which it finds this process on the bus,
        // and a second argument.
        reader.start(QStringLiteral(WEXO_ATSPI_READER), {QCoreApplication::applicationName(), u"20"_s});
        // This process answers the reader from its event loop: wait without blocking it.
        QTRY_VERIFY_WITH_TIMEOUT(reader.state() == QProcess::NotRunning, 30000);
        const QString output = QString::fromUtf8(reader.readAllStandardOutput());
        // On failure the message shows what the reader wrote to standard error.
        QVERIFY2(reader.exitCode() == 0, qPrintable(QString::fromUtf8(reader.readAllStandardError())));
        QStringList buttons;
        // Only button lines are kept; in each, tabs separate role, name and description.
        for (const QString& line : output.split(u'\n'))
            if (line.trimmed().startsWith(u"push button\t"))
                buttons.append(line.trimmed());
        QCOMPARE(buttons,
                 QStringList({u"push button\tArea\tSuper Shift A"_s, u"push button\tScreen\tSuper Shift S"_s,
                              u"push button\tChat\tChat"_s, u"push button\tPreferences\tMore"_s}));
    }

    void barButtonsHaveNamesAndSpokenKeyCaps() {
        const auto buttons = bar()->findChildren<BarShortcutButton*>();
        // The bar has exactly two shortcut buttons, so the indexes below are safe to use.
        QCOMPARE(buttons.size(), 2);
        expectControl(buttons[0], QAccessible::Button, u"Area"_s, u"Super Shift A"_s);
        expectControl(buttons[1], QAccessible::Button, u"Screen"_s, u"Super Shift S"_s);
        // The key-cap row inside the button is a Client named by the spoken shortcut and has no
        // description.
        expectControl(buttons[0]->findChild<ShortcutRow*>(), QAccessible::Client, u"Super Shift A"_s, {});
        expectControl(bar()->findChild<QAbstractButton*>(u"chat"_s), QAccessible::Button, u"Chat"_s,
                      u"Chat"_s);
        expectControl(bar()->findChild<QAbstractButton*>(u"more"_s), QAccessible::Button, u"Preferences"_s,
                      u"More"_s);
        // Reachable from the window, as a reader walks it.
        const QStringList names = namesUnder(bar());
        for (const QString& expected :
             {u"Area"_s, u"Screen"_s, u"Chat"_s, u"Preferences"_s, u"Super Shift A"_s})
            QVERIFY2(names.contains(expected), qPrintable(expected));
    }

    void keyCapsAreSpokenByName_data() {
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("default area") << u"⇧⌘A"_s << u"Super Shift A"_s;
        // The spoken order is always Super, Ctrl, Alt, Shift, whatever order the symbols come in.
        QTest::newRow("all roles, spoken order") << u"⌃⌥⇧⌘K"_s << u"Super Ctrl Alt Shift K"_s;
        QTest::newRow("symbol key") << u"⌥⌘↩"_s << u"Super Alt Return"_s;
        QTest::newRow("two-word key") << u"⌃⇧⇞"_s << u"Ctrl Shift Page Up"_s;
        QTest::newRow("function key") << u"⌃F12"_s << u"Ctrl F12"_s;
        QTest::newRow("non-Latin layout") << u"⌘Ф"_s << u"Super Ф"_s;
        QTest::newRow("cleared, main screen") << u"—"_s << u"not set"_s;
        QTest::newRow("cleared, bar") << u"??"_s << u"not set"_s;
    }

    void keyCapsAreSpokenByName() {
        QFETCH(QString, shortcut);
        QFETCH(QString, spoken);
        // Checks both the static conversion and the accessible name of a row widget built from the
        // same text.
        QCOMPARE(ShortcutRow::spokenText(shortcut), spoken);
        ShortcutRow row(shortcut);
        QCOMPARE(name(&row), spoken);
    }

    void chatControlsAndTranscriptText() {
        ScreenshotChatView view(std::make_unique<ScreenshotChatViewModel>(
            std::make_shared<FakeAiClient>(std::chrono::milliseconds(1)), ScreenshotStore::shared()));
        view.resize(ScreenshotChatView::idealWidth, ScreenshotChatView::idealHeight);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The screenshot is set after the view is shown; its thumbnail and remove button must then
        // be visible.
        ScreenshotStore::shared().setNewScreenshot(ScreenshotItem(QImage(640, 360, QImage::Format_RGB32)));

        expectControl(named<IconButton>(&view, u"New chat"_s), QAccessible::Button, u"New chat"_s,
                      u"New chat"_s);
        expectControl(named<IconButton>(&view, u"Hide chat"_s), QAccessible::Button, u"Hide chat"_s,
                      u"Hide chat"_s);
        // Send, unlike the header buttons, gives no description.
        expectControl(named<IconButton>(&view, u"Send"_s), QAccessible::Button, u"Send"_s, {});
        expectControl(named<IconButton>(&view, u"Remove screenshot"_s), QAccessible::Button,
                      u"Remove screenshot"_s, u"Remove screenshot"_s);
        QWidget* thumbnail = named<QWidget>(&view, u"Screenshot"_s);
        QVERIFY(thumbnail && thumbnail->isVisible());
        QTextEdit* editor = named<QTextEdit>(&view, u"Ask a question..."_s);
        QVERIFY(editor);
        QCOMPARE(accessible(editor)->role(), QAccessible::EditableText);

        editor->setFocus();
        QTest::keyClicks(editor, u"What is on my screen?"_s);
        QTest::keyClick(editor, Qt::Key_Return);
        // The reply starts asynchronously, so the test polls until loading begins before looking
        // for Stop.
        QTRY_VERIFY(view.viewModel().isLoading());
        expectControl(named<IconButton>(&view, u"Stop"_s), QAccessible::Button, u"Stop"_s, {});
        QTRY_VERIFY_WITH_TIMEOUT(!view.viewModel().isLoading(), 10000);

        // Each message: a named bubble whose text a reader reads from its text view.
        QStringList bubbles;
        QStringList texts;
        for (MessageBubbleView* bubble : view.findChildren<MessageBubbleView*>()) {
            bubbles.append(name(bubble));
            if (QTextEdit* text = bubble->textView()) {
                QAccessibleTextInterface* textInterface = accessible(text)->textInterface();
                QVERIFY(textInterface);
                texts.append(textInterface->text(0, textInterface->characterCount()));
            }
        }
        // The screenshot bubble has a name but no text view, so three bubbles give two texts.
        QCOMPARE(bubbles.join(u'|'), u"Screenshot|Your question|Answer"_s);
        QCOMPARE(texts.size(), 2);
        QCOMPARE(texts[0], u"What is on my screen?"_s);
        // Only the first 20 characters of the fake answer are compared.
        QVERIFY(texts[1].startsWith(FakeAiClient::placeholder.left(20)));
    }

    void chatWindowTabOrderAndEscape() {
        m_anchor.setGeometry(1500, 1022, 400, 38);
        m_anchor.show();
        ScreenshotStore::shared().setNewScreenshot(ScreenshotItem(QImage(640, 360, QImage::Format_RGB32)));
        test::appServices().chatWindowController().showWindow(&m_anchor);
        KeyableWindow* window = test::appServices().chatWindowController().window();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // The editor receives focus after activation, so the check polls for it.
        QTRY_COMPARE(QApplication::focusWidget() ? name(QApplication::focusWidget()) : QString(),
                     u"Ask a question..."_s);
        QTest::keyClicks(QApplication::focusWidget(), u"hello"_s);
        // Six Tabs go round the whole chain and come back to the editor.
        QCOMPARE(tabThrough(6), QStringList({u"Send"_s, u"New chat"_s, u"Hide chat"_s, u"Conversation"_s,
                                             u"Remove screenshot"_s, u"Ask a question..."_s}));
        // Tab moved on: no tab character in the question.
        QCOMPARE(qobject_cast<QTextEdit*>(QApplication::focusWidget())->toPlainText(), u"hello"_s);

        // Escape from the editor hides the whole chat window.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!window->isVisible());
    }

    void preferencesNamesTabOrderAndEscape() {
        // The preferences window is placed beside the same anchor as the chat.
        test::appServices().preferencesWindowManager().setAnchorProvider([this] { return &m_anchor; });
        test::appServices().preferencesWindowManager().togglePreferencesWindow();
        PreferencesView* window = test::appServices().preferencesWindowController().window();
        QVERIFY(window);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));

        expectControl(window->homeView()->startAtLoginSwitch(), QAccessible::CheckBox, u"Start at login"_s,
                      {});
        // The switch is expected to start off.
        QVERIFY(!accessible(window->homeView()->startAtLoginSwitch())->state().checked);
        expectControl(window->homeView()->panels().first(), QAccessible::Client, u"Area"_s,
                      u"Super Shift A"_s);
        expectControl(window->homeView()->panels().last(), QAccessible::Client, u"Show / hide app"_s,
                      u"Super Alt H"_s);
        expectControl(window->closeButton(), QAccessible::Button, u"Close"_s, u"Close"_s);
        for (const QString& title : {u"Logout"_s, u"Preferences"_s, u"Quit"_s})
            expectControl(named<RoundedButton>(window->homeView(), title), QAccessible::Button, title, {});

        // Activating the window may focus the first control, but only the keyboard shows a ring.
        QVERIFY(!showsFocusRing(window->homeView()->startAtLoginSwitch()));
        // With no focus, the first Tab starts from the beginning of the chain.
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        // After Close the order wraps back to the switch, which now shows its ring because the
        // focus came from the keyboard.
        QCOMPARE(tabThrough(6), QStringList({u"Start at login"_s, u"Logout"_s, u"Preferences"_s, u"Quit"_s,
                                             u"Close"_s, u"Start at login"_s}));
        QVERIFY(showsFocusRing(window->homeView()->startAtLoginSwitch()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(accessible(window->homeView()->startAtLoginSwitch())->state().checked);
        // A second Space turns the switch back off, leaving the setting as it was before the test.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(!accessible(window->homeView()->startAtLoginSwitch())->state().checked);

        // The shortcuts screen: its recorders are buttons that say their binding.
        tabThrough(2);
        QCOMPARE(name(QApplication::focusWidget()), u"Preferences"_s);
        // Space presses the Preferences button, which slides to the shortcuts screen; the test
        // waits for the slide to end.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTRY_VERIFY(!window->isSliding());
        const QList<ShortcutRecorder*>& recorders = window->shortcutsView()->recorders();
        expectControl(recorders[0], QAccessible::Button, u"Area"_s, u"Super Shift A"_s);
        expectControl(recorders[3], QAccessible::Button, u"Show / hide chat"_s, u"Super Alt C"_s);
        // The window is activated again and the focus cleared, so the next Tabs start at the top
        // of the new screen.
        window->activateWindow();
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        QCOMPARE(tabThrough(8),
                 QStringList({u"Back"_s, u"Shortcuts"_s, u"Area"_s, u"Screen"_s, u"Show / hide app"_s,
                              u"Show / hide chat"_s, u"Reset to default"_s, u"Close"_s}));

        // Space records from the keyboard; Escape first cancels the recording, then closes.
        tabThrough(3);
        QCOMPARE(QApplication::focusWidget(), recorders[0]);
        QTest::keyClick(recorders[0], Qt::Key_Space);
        QVERIFY(recorders[0]->isRecording());
        // While recording, the description changes from the binding to a prompt.
        QCOMPARE(accessible(recorders[0])->text(QAccessible::Description), u"Type shortcut"_s);
        // The first Escape only stops recording, so the window stays open until the second.
        QTest::keyClick(recorders[0], Qt::Key_Escape);
        QVERIFY(!recorders[0]->isRecording());
        QVERIFY(window->isVisible());
        QTest::keyClick(recorders[0], Qt::Key_Escape);
        QVERIFY(!window->isVisible());
    }
};

// QTEST_MAIN creates the QApplication that the widgets and the accessibility bridge need.
QTEST_MAIN(AccessibilityTest)
#include "AccessibilityTest.moc"
