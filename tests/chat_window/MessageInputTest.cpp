/*
 * Drives the chat input widget with real key and mouse events and checks what it reports through
 * its send and stop callbacks. Each test gets a new widget built over the shared screenshot store.
 * init empties that store first, so no screenshot carries over from an earlier test, and cleanup
 * deletes the widget. The _data slots list rows whose columns the matching test fetches one row at
 * a time. Height and thumbnail checks poll with QTRY_ macros because the editor grows through an
 * animation and the thumbnail settles over later event-loop turns.
 */
#include "capture/ScreenshotStore.h"
#include "chat_window/GrowingTextEditor.h"
#include "chat_window/MessageInputWithScreenshotView.h"
#include "ui/IconButton.h"
#include "ui/Theme.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTest>

using namespace wexo;

namespace {

// Builds a solid-colour image to use as a capture; the default blue is the colour the thumbnail
// test expects at its centre pixel.
QImage capture(QSize size = {640, 400}, QColor colour = QColor(40, 120, 200)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

// Every slot under private slots runs as a test, with init before and cleanup after each one,
// including each data row.
class MessageInputTest : public QObject {
    Q_OBJECT

private:
    // These counters are raised by the send and stop callbacks and reset in init, so each row
    // starts from zero.
    MessageInputWithScreenshotView* m_input = nullptr;
    int m_sends = 0;
    int m_stops = 0;

    GrowingTextEditor* editor() const { return m_input->editor(); }

private slots:
    // Runs once for the whole run, before any widget exists.
    void initTestCase() { Theme::registerFonts(); }

    void init() {
        // The store is process-wide, so it is cleared before each widget is built, which makes the
        // preview start hidden.
        ScreenshotStore::shared().setNewScreenshot(std::nullopt);
        m_sends = 0;
        m_stops = 0;
        // The callbacks capture this, which stays valid because the widget is deleted in cleanup
        // before the test object goes.
        m_input = new MessageInputWithScreenshotView(ScreenshotStore::shared());
        m_input->setOnSend([this] { ++m_sends; });
        m_input->setOnStop([this] { ++m_stops; });
        m_input->resize(500, 200);
        // Visibility checks and grab() need a mapped window, so the test waits until it is
        // exposed.
        m_input->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_input));
    }

    void cleanup() { delete m_input; }

    // Each row gives the starting text, the key, its modifiers, whether a reply is loading, the
    // sends expected and the text afterwards.
    void keys_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<int>("sends");
        QTest::addColumn<QString>("textAfter");

        const QString hi = QStringLiteral("hi");
        QTest::newRow("Return sends")
            << hi << int(Qt::Key_Return) << Qt::KeyboardModifiers() << false << 1 << hi;
        QTest::newRow("keypad Enter sends")
            << hi << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << false << 1 << hi;
        // Only Shift turns Return into a line break; Ctrl, Alt and Meta rows still send.
        QTest::newRow("Shift+Return breaks the line")
            << hi << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier) << false << 0
            << QStringLiteral("hi\n");
        QTest::newRow("Ctrl+Return acts as Return")
            << hi << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << false << 1 << hi;
        QTest::newRow("Alt+Return acts as Return")
            << hi << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::AltModifier) << false << 1 << hi;
        QTest::newRow("Super+Return acts as Return")
            << hi << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::MetaModifier) << false << 1 << hi;
        // Text that is only whitespace swallows Return: nothing is sent and no line break is
        // added.
        QTest::newRow("Return on whitespace is consumed")
            << QStringLiteral(" \n\t ") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << false << 0
            << QStringLiteral(" \n\t ");
        QTest::newRow("Return on nothing is consumed")
            << QString() << int(Qt::Key_Return) << Qt::KeyboardModifiers() << false << 0 << QString();
        // While loading, no key sends or edits, Shift+Return and letters included.
        QTest::newRow("Return while loading")
            << hi << int(Qt::Key_Return) << Qt::KeyboardModifiers() << true << 0 << hi;
        QTest::newRow("Shift+Return while loading")
            << hi << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier) << true << 0 << hi;
        QTest::newRow("typing while loading")
            << hi << int(Qt::Key_A) << Qt::KeyboardModifiers() << true << 0 << hi;
        QTest::newRow("typing edits")
            << hi << int(Qt::Key_A) << Qt::KeyboardModifiers() << false << 0 << QStringLiteral("hia");
    }
    // After the click, a synthetic auto-repeat press of the same key is sent. It must be accepted
    // and, on sending rows, send again, so the expected count doubles from 1 to 2 while 0 stays 0.
    void keys() {
        QFETCH(QString, text);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, loading);
        QFETCH(int, sends);
        QFETCH(QString, textAfter);

        m_input->setText(text);
        // The cursor goes to the end so a typed key or line break appends, giving results such as
        // "hia".
        editor()->moveCursor(QTextCursor::End);
        m_input->setLoading(loading);
        QTest::keyClick(editor(), Qt::Key(key), modifiers);
        QCOMPARE(m_sends, sends);
        QCOMPARE(m_input->text(), textAfter);
        // Key repeat goes the same way.
        QKeyEvent repeat(QEvent::KeyPress, key, modifiers, key == Qt::Key_A ? QStringLiteral("a") : QString(),
                         true);
        // sendEvent delivers at once, so m_sends can be checked on the next line.
        QApplication::sendEvent(editor(), &repeat);
        // Accepted even where nothing is sent or typed, as on whitespace or while loading.
        QVERIFY(repeat.isAccepted());
        QCOMPARE(m_sends, sends * 2);
    }

    // Starts at one-line height with the theme font. Each added line adds one rounded-up line
    // spacing, and growth stops at editorMaxHeight, where the scroll bar appears. Removing or
    // replacing the text shrinks the editor again.
    void editorGrowsWithItsLinesUpToTheCap() {
        QCOMPARE(editor()->height(), MessageInputWithScreenshotView::editorHeight);
        QCOMPARE(editor()->placeholderText(), QStringLiteral("Ask a question..."));
        QCOMPARE(editor()->font().family(), QStringLiteral("Roboto"));
        QCOMPARE(editor()->font().pixelSize(), 14);

        QTest::keyClicks(editor(), QStringLiteral("first"));
        QTest::keyClick(editor(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(editor(), QStringLiteral("second"));
        // The height follows one turn later, animated.
        QCOMPARE(editor()->height(), MessageInputWithScreenshotView::editorHeight);
        // The height animation is a child of the editor. The test waits for it to start, checks
        // its 150 ms duration, then waits for it to stop before measuring.
        auto* animation = editor()->findChild<QPropertyAnimation*>();
        QTRY_COMPARE(animation->state(), QAbstractAnimation::Running);
        QCOMPARE(animation->duration(), 150);
        QTRY_COMPARE(animation->state(), QAbstractAnimation::Stopped);
        // The growth from one line to two is one line spacing rounded up; a spacing of 16.4 would
        // give 17 pixels.
        const int twoLines = editor()->height();
        const int lineHeight = twoLines - MessageInputWithScreenshotView::editorHeight;
        QCOMPARE(lineHeight, qCeil(QFontMetricsF(editor()->font()).lineSpacing()));
        QCOMPARE(editor()->verticalScrollBar()->isVisible(), false);

        // Twenty more lines push the content past the cap, so the height is clamped and the rest
        // scrolls.
        for (int line = 0; line < 20; ++line) {
            QTest::keyClick(editor(), Qt::Key_Return, Qt::ShiftModifier);
            QTest::keyClicks(editor(), QStringLiteral("more"));
        }
        QTRY_COMPARE(editor()->height(), MessageInputWithScreenshotView::editorMaxHeight);
        QVERIFY(editor()->measuredHeight() > MessageInputWithScreenshotView::editorMaxHeight);
        QTRY_VERIFY(editor()->verticalScrollBar()->isVisible());
        // The view stays scrolled to the bottom, where the cursor is.
        QCOMPARE(editor()->verticalScrollBar()->value(), editor()->verticalScrollBar()->maximum());

        // Deleting lines shrinks it again, back to one line once the text is gone.
        editor()->selectAll();
        // The selection made just above is removed in one keystroke, leaving the editor empty.
        QTest::keyClick(editor(), Qt::Key_Backspace);
        QTRY_COMPARE(editor()->height(), MessageInputWithScreenshotView::editorHeight);
        QVERIFY(!editor()->verticalScrollBar()->isVisible());
        // So does a text replaced from outside, as after sending.
        m_input->setText(QStringLiteral("a\nb\nc"));
        // Three lines give the one-line height plus two line spacings.
        QTRY_COMPARE(editor()->height(), MessageInputWithScreenshotView::editorHeight + 2 * lineHeight);
        m_input->setText(QString());
        QTRY_COMPARE(editor()->height(), MessageInputWithScreenshotView::editorHeight);
    }

    // The send button is enabled only when the text has at least one character other than spaces,
    // tabs or line breaks.
    void sendButtonNeedsMoreThanWhitespace_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("spaces and line breaks") << QStringLiteral("  \n \t\n") << false;
        QTest::newRow("a word") << QStringLiteral("why?") << true;
        QTest::newRow("a word in spaces") << QStringLiteral("  why? \n") << true;
    }
    // A click on a disabled button sends nothing, so m_sends is 1 only on enabled rows.
    void sendButtonNeedsMoreThanWhitespace() {
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        m_input->setText(text);
        // The button stays visible whatever the text; only its enabled state changes.
        QVERIFY(m_input->sendButton()->isVisible());
        QCOMPARE(m_input->sendButton()->isEnabled(), enabled);
        QTest::mouseClick(m_input->sendButton(), Qt::LeftButton);
        QCOMPARE(m_sends, enabled ? 1 : 0);
        // The text is left as typed.
        QCOMPARE(m_input->text(), text);
    }

    // Loading swaps send for stop, halves the editor's opacity and makes it read-only. Clearing it
    // restores all three, and typing appends again.
    void loadingSwapsSendForStop() {
        QCOMPARE(m_input->sendButton()->imageName(), QStringLiteral("arrow.up"));
        QCOMPARE(m_input->stopButton()->imageName(), QStringLiteral("stop.fill"));
        QCOMPARE(m_input->sendButton()->size(), QSize(20, 20));
        m_input->setText(QStringLiteral("question"));
        // The dimming is read from the editor's graphics effect, which the cast expects to be a
        // QGraphicsOpacityEffect.
        auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(editor()->graphicsEffect());
        QCOMPARE(opacity->opacity(), 1.0);

        m_input->setLoading(true);
        QVERIFY(m_input->stopButton()->isVisible());
        QVERIFY(!m_input->sendButton()->isVisible());
        QCOMPARE(opacity->opacity(), 0.5);
        // Read-only is what keeps keys from editing while loading, as the keys rows check.
        QVERIFY(editor()->isReadOnly());
        // Stop fires only the stop callback, not send.
        QTest::mouseClick(m_input->stopButton(), Qt::LeftButton);
        QCOMPARE(m_stops, 1);
        QCOMPARE(m_sends, 0);

        m_input->setLoading(false);
        QVERIFY(!m_input->stopButton()->isVisible());
        QVERIFY(m_input->sendButton()->isVisible());
        QCOMPARE(opacity->opacity(), 1.0);
        editor()->moveCursor(QTextCursor::End);
        QTest::keyClick(editor(), Qt::Key_X);
        QCOMPARE(m_input->text(), QStringLiteral("questionx"));
    }

    // The preview follows the store. Setting a screenshot shows it; the remove button clears the
    // store and hides it; markProcessed hides it as well.
    void pendingScreenshotShowsAsThumbnail() {
        QVERIFY(!m_input->screenshotPreview()->isVisible());
        ScreenshotStore::shared().setNewScreenshot(ScreenshotItem(capture()));
        QVERIFY(m_input->screenshotPreview()->isVisible());
        // The thumbnail is the remove button's parent widget. By the geometry check below, the
        // button's left edge is at 80 - 18 - 8 = 54.
        QWidget* thumbnail = m_input->removeScreenshotButton()->parentWidget();
        QCOMPARE(thumbnail->size(), QSize(80, 80));
        QCOMPARE(thumbnail->pos(), QPoint(16, 16));
        // The remove button sits at the top right, 8 in from the right and 6 down.
        QCOMPARE(m_input->removeScreenshotButton()->geometry(), QRect(80 - 18 - 8, 6, 18, 18));

        // The image fills the rounded frame inside a light grey outline, once scaled.
        QTRY_COMPARE(QColor(thumbnail->grab().toImage().pixel(40, 40)), QColor(40, 120, 200));
        // A second grab checks the centre pixel after scaling. It also checks the left edge at x 0
        // and the bottom edge at y 79 of the 80-pixel frame, both the outline grey.
        const QImage image = thumbnail->grab().toImage();
        QCOMPARE(QColor(image.pixel(40, 40)), QColor(40, 120, 200));
        QCOMPARE(QColor(image.pixel(0, 40)), QColor(170, 170, 170));
        QCOMPARE(QColor(image.pixel(40, 79)), QColor(170, 170, 170));

        QTest::mouseClick(m_input->removeScreenshotButton(), Qt::LeftButton);
        // Removing clears the store itself, not only the view.
        QVERIFY(!ScreenshotStore::shared().newScreenshot());
        QVERIFY(!m_input->screenshotPreview()->isVisible());

        // A processed screenshot is not offered again.
        ScreenshotStore::shared().setNewScreenshot(ScreenshotItem(capture()));
        // A new screenshot shows again after a removal.
        QVERIFY(m_input->screenshotPreview()->isVisible());
        // markProcessed alone hides the preview; the screenshot is not removed by hand.
        ScreenshotStore::shared().markProcessed();
        QVERIFY(!m_input->screenshotPreview()->isVisible());
    }

    // The thumbnail is scaled off the main thread: a screenshot that replaces one still being
    // scaled is the one that shows, and stays.
    void aNewerScreenshotWinsOverAThumbnailStillBeingScaled() {
        // The same thumbnail widget serves both screenshots.
        QWidget* thumbnail = m_input->removeScreenshotButton()->parentWidget();
        // A large red capture makes scaling slower, and the repaint starts it before the green one
        // replaces it.
        ScreenshotStore::shared().setNewScreenshot(ScreenshotItem(capture({3840, 2160}, Qt::red)));
        thumbnail->repaint();
        ScreenshotStore::shared().setNewScreenshot(ScreenshotItem(capture({640, 400}, Qt::green)));
        QTRY_COMPARE(QColor(thumbnail->grab().toImage().pixel(40, 40)), QColor(Qt::green));
        // The 300 ms wait leaves time for the red scaling to finish, and green must still be shown
        // after it.
        QTest::qWait(300);
        QCOMPARE(QColor(thumbnail->grab().toImage().pixel(40, 40)), QColor(Qt::green));
    }
};

// QTEST_MAIN creates a QApplication, which these widget tests need.
QTEST_MAIN(MessageInputTest)
#include "MessageInputTest.moc"
