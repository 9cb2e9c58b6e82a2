/*
 * Drives the chat window end to end against fake AI clients, with no network. ScriptedAiClient
 * streams each reply one word every 10 ms and records whether each prompt carried a screenshot;
 * BurstAiClient delivers a whole reply in one event-loop turn. The test slots run in declaration
 * order and share one window, view model and client, so the conversation grows from test to test:
 * a question with the pending screenshot, then a follow-up without one, then a reply stopped
 * midway, then a new chat that clears it all. The burst test builds its own window so its counts
 * start from zero.
 */
#include "capture/ScreenshotStore.h"
#include "chat_window/AiResponseLoader.h"
#include "chat_window/ChatThreadView.h"
#include "chat_window/GrowingTextEditor.h"
#include "chat_window/KeyableWindow.h"
#include "chat_window/MessageBubbleView.h"
#include "chat_window/MessageInputWithScreenshotView.h"
#include "chat_window/MessagesScrollView.h"
#include "chat_window/ScreenshotChatView.h"
#include "conversation/AiClientProtocol.h"
#include "conversation/ScreenshotChatViewModel.h"
#include "core/AnalyticsClient.h"
#include "ui/IconButton.h"
#include "ui/Theme.h"
#include "ui/X11WindowHints.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

using namespace wexo;

namespace {

// Stands in for the hosted relay: answers each question with the next scripted reply, one word
// every few milliseconds, then a response id.
class ScriptedAiClient : public AiClientProtocol {
public:
    // Replies are handed out in the order prompts arrive. Prompt n takes m_replies[n-1], because
    // images has just grown by one. Past the end of the list, value() returns an empty string,
    // which splits into one empty word: one empty chunk, then finish.
    explicit ScriptedAiClient(QStringList replies)
        : m_replies(std::move(replies)) {}

    // One entry per prompt, in order: the image argument each call received. The tests read its
    // size and whether each entry holds a value.
    QList<std::optional<QString>> images;

    std::shared_ptr<PromptCall> sendPrompt(const QString&, const std::optional<QString>& image,
                                           const std::optional<QString>&, PromptCall::ChunkHandler onChunk,
                                           PromptCall::OutcomeHandler onOutcome) override {
        images << image;
        auto call = std::make_shared<PromptCall>(std::move(onChunk), std::move(onOutcome));
        // Shared so that every run of the timer lambda consumes the same list; a plain copy in the
        // lambda would not be shared between its copies.
        auto words =
            std::make_shared<QStringList>(m_replies.value(images.size() - 1).split(QLatin1Char(' ')));
        // Parented to the call, so the timer is destroyed together with the call and delivers
        // nothing after it.
        auto* timer = new QTimer(call.get());
        timer->setInterval(10);
        // A stop from the view cancels the call and halts the timer, so chunks stop arriving and
        // only the words already sent remain.
        QObject::connect(call.get(), &PromptCall::cancelRequested, timer, &QTimer::stop);
        QObject::connect(timer, &QTimer::timeout, call.get(), [call = call.get(), timer, words] {
            if (words->isEmpty()) {
                timer->stop();
                // The id is built from the call's address, so calls that are alive at the same
                // time get different ids.
                call->finish(QStringLiteral("resp_%1").arg(quintptr(call)));
                return;
            }
            const QString word = words->takeFirst();
            // A space follows every word but the last, so the chunks join back into the exact
            // reply: "one two" arrives as "one " then "two".
            call->deliverChunk(words->isEmpty() ? word : word + QLatin1Char(' '));
        });
        timer->start();
        return call;
    }

private:
    QStringList m_replies;
};

// Delivers a whole reply in one go, piece after piece, as a fast stream's buffered bytes do.
class BurstAiClient : public AiClientProtocol {
public:
    // After 50 ms, every piece and then the finish arrive in one event-loop turn. No paint can
    // happen between pieces, which lets the test count how often the transcript is laid out.
    explicit BurstAiClient(QStringList pieces)
        : m_pieces(std::move(pieces)) {}

    std::shared_ptr<PromptCall> sendPrompt(const QString&, const std::optional<QString>&,
                                           const std::optional<QString>&, PromptCall::ChunkHandler onChunk,
                                           PromptCall::OutcomeHandler onOutcome) override {
        auto call = std::make_shared<PromptCall>(std::move(onChunk), std::move(onOutcome));
        QTimer::singleShot(50, call.get(), [call = call.get(), pieces = m_pieces] {
            for (const QString& piece : pieces)
                call->deliverChunk(piece);
            call->finish(QStringLiteral("resp_burst"));
        });
        return call;
    }

private:
    QStringList m_pieces;
};

// A small bar chart, as a captured screen might show.
QImage chartCapture() {
    // The image is 800x500 with four bars standing on a baseline at y=440. The third bar (i=2)
    // spans x 440 to 539, and its top is at 440-180=260.
    QImage image(800, 500, QImage::Format_RGB32);
    image.fill(QColor(245, 246, 248));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QList<int> values{220, 300, 180, 380};
    for (int i = 0; i < values.size(); ++i)
        painter.fillRect(QRect(120 + i * 160, 440 - values[i], 100, values[i]), QColor(10, 132, 255));
    painter.fillRect(QRect(80, 440, 660, 3), QColor(60, 60, 67));
    return image;
}

// Headings, bold, a list, inline code and a quote, so the rendered reply uses several markdown
// forms.
const QString chartReply =
    QStringLiteral("## Quarterly revenue\nThe chart compares **four quarters**:\n- Q1 and Q2 grow steadily\n"
                   "- Q3 dips by `12%`\n\n> Q4 ends at a new high.");
const QString summaryReply = QStringLiteral("Revenue rose through the year, with a *brief dip* in Q3.");
// Twelve words at one per 10 ms take about 120 ms, which gives the stop test time to click while
// the reply is still arriving.
const QString longReply = QStringLiteral("one two three four five six seven eight nine ten eleven twelve");

} // namespace

class ChatViewTest : public QObject {
    Q_OBJECT

private:
    // The replies go out in the order questions are asked across the slots: the chart reply first,
    // then the summary, then the long reply that the stop test interrupts.
    std::shared_ptr<ScriptedAiClient> m_client =
        std::make_shared<ScriptedAiClient>(QStringList{chartReply, summaryReply, longReply});
    X11WindowHints m_hints;
    KeyableWindow* m_window = nullptr;
    ScreenshotChatView* m_view = nullptr;

    MessageInputWithScreenshotView* input() const { return m_view->input(); }

    // Focuses the editor, types the question and presses Return; the tests expect Return to send
    // it.
    void ask(const QString& question) {
        input()->editor()->setFocus();
        QTest::keyClicks(input()->editor(), question);
        QTest::keyClick(input()->editor(), Qt::Key_Return);
    }

private slots:
    // The test slots that follow expect this window to show a 500x900 panel and to start with no
    // pending screenshot.
    void initTestCase() {
        Theme::registerFonts();
        // The application's look: Fusion in dark colours.
        QApplication::setStyle(QStringLiteral("Fusion"));
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(30, 30, 32));
        dark.setColor(QPalette::Button, QColor(45, 45, 48));
        dark.setColor(QPalette::Base, QColor(30, 30, 32));
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::Text, Qt::white);
        QApplication::setPalette(dark);
        // No screenshot is pending, so the first question carries one only if a test sets it.
        ScreenshotStore::shared().setNewScreenshot(std::nullopt);
        m_window = new KeyableWindow(m_hints);
        m_view = new ScreenshotChatView(
            std::make_unique<ScreenshotChatViewModel>(m_client, ScreenshotStore::shared()));
        m_window->setContentView(m_view);
        m_window->setGeometry(200, 100, 500, 900);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }

    void cleanupTestCase() { delete m_window; }

    // Layout numbers follow from the 500 px width: QRect::right() is left + width - 1, so a button
    // 12 px from the right edge has its right at 500-12-1=487. Likewise the input's bottom equals
    // height-1, which puts it flush with the bottom edge.
    void inputTakesTheFocusShortlyAfterAppearing() {
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        QTRY_VERIFY(m_view->isInputFocused());
        QCOMPARE(input()->geometry().bottom(), m_view->height() - 1);
        QCOMPARE(m_view->messagesView()->geometry().top(), ScreenshotChatView::columnTopPadding);
        QCOMPARE(m_view->newChatButton()->imageName(), QStringLiteral("new_chat"));
        QCOMPARE(m_view->newChatButton()->geometry().topLeft(), QPoint(12, 10));
        QCOMPARE(m_view->minimizeButton()->geometry().topRight(), QPoint(500 - 12 - 1, 10));
    }

    void questionTakesThePendingScreenshot() {
        ScreenshotStore::shared().setNewScreenshot(ScreenshotItem(chartCapture()));
        // The preview appears as soon as the store holds a screenshot, with no wait.
        QVERIFY(input()->screenshotPreview()->isVisible());

        ask(QStringLiteral("What does this chart show?"));
        // The question left the editor; the reply is pending behind the pulsing dot and the stop button.
        QTRY_VERIFY(m_view->viewModel().isLoading());
        QCOMPARE(input()->text(), QString());
        QVERIFY(m_view->loaderRow()->isVisible());
        QVERIFY(m_view->loaderRow()->findChild<AiResponseLoader*>()->isPulsing());
        QVERIFY(input()->stopButton()->isVisible());
        // While the reply loads, the editor is read-only and the stop button replaces the send
        // button.
        QVERIFY(input()->editor()->isReadOnly());
        QTRY_VERIFY(!input()->screenshotPreview()->isVisible());
        // The store keeps the screenshot after sending and only marks it processed, which is why
        // the next question goes out without it.
        QVERIFY(ScreenshotStore::shared().newScreenshot()->isProcessed());

        QTRY_VERIFY(!m_view->viewModel().isLoading());
        QVERIFY(!m_view->loaderRow()->isVisible());
        QVERIFY(input()->sendButton()->isVisible());
        // One prompt so far, and it carried an image.
        QCOMPARE(m_client->images.size(), 1);
        QVERIFY(m_client->images.first().has_value());
        const QList<ChatThread> threads = m_view->messagesView()->messages();
        QCOMPARE(threads.size(), 1);
        QVERIFY(threads.first().image.has_value());
        QCOMPARE(threads.first().aiResponse.content.textValue(), chartReply);
    }

    void followUpAndPicture() {
        ask(QStringLiteral("Summarise it in one line."));
        QTRY_VERIFY(m_view->viewModel().isLoading());
        QTRY_VERIFY(!m_view->viewModel().isLoading());
        QCOMPARE(m_client->images.size(), 2);
        // The second prompt carries no image: the screenshot was already processed.
        QVERIFY(!m_client->images.last().has_value());
        QCOMPARE(m_view->messagesView()->messages().size(), 2);
        // Let the list settle where it scrolled to, then keep a picture of the window.
        QTest::qWait(400);
        // Scrolls to the top so the saved picture starts with the first thread.
        m_view->messagesView()->verticalScrollBar()->setValue(0);
        // The folder comes from a macro that must expand to a string literal, since it goes inside
        // QStringLiteral.
        const QString folder = QStringLiteral(WEXO_SCREENSHOT_DIR);
        QVERIFY(QDir().mkpath(folder));
        const QImage picture = m_window->grab().toImage();
        QVERIFY(picture.save(folder + QStringLiteral("/chat_window.png")));
        // The list lets the panel through; only the rounded corners are clear.
        QVERIFY(qAlpha(picture.pixel(250, 700)) > 200);
        QCOMPARE(qAlpha(picture.pixel(0, 0)), 0);
    }

    void stopWhileLoadingKeepsThePartialReply() {
        // The spy is attached before asking, so the stop event from this test is recorded.
        QSignalSpy tracked(&AnalyticsClient::shared(), &AnalyticsClient::tracked);
        ask(QStringLiteral("Count slowly."));
        QTRY_VERIFY(m_view->messagesView()->messages().size() == 3 &&
                    !m_view->messagesView()->messages().last().aiResponse.content.textValue().isEmpty());
        QVERIFY(input()->stopButton()->isVisible());
        QTest::mouseClick(input()->stopButton(), Qt::LeftButton);
        // Checked without waiting: the stop takes effect during the click itself.
        QVERIFY(!m_view->viewModel().isLoading());
        QVERIFY(input()->sendButton()->isVisible());
        QVERIFY(!m_view->loaderRow()->isVisible());
        const QString partial = m_view->messagesView()->messages().last().aiResponse.content.textValue();
        // The kept text must be a proper prefix of the long reply. That holds only if the click
        // came after at least one word and before the last.
        QVERIFY(longReply.startsWith(partial) && partial != longReply);
        QVERIFY(std::any_of(tracked.begin(), tracked.end(), [](const QList<QVariant>& event) {
            return event.first().toString() == u"Streaming Stopped";
        }));
    }

    // Hundreds of pieces within one frame: the view model sees each, the transcript is laid out a
    // few times, and it ends with the whole reply.
    void aBurstOfPiecesIsShownOncePerFrame() {
        QStringList pieces;
        QString reply;
        for (int n = 0; n < 300; ++n) {
            pieces << QStringLiteral("Line %1 with **bold** and `code`\n").arg(n);
            reply += pieces.last();
        }
        // A separate window at x=800 with its own view model, so its counters are not mixed with
        // the shared conversation.
        KeyableWindow window(m_hints);
        auto* view = new ScreenshotChatView(std::make_unique<ScreenshotChatViewModel>(
            std::make_shared<BurstAiClient>(pieces), ScreenshotStore::shared()));
        window.setContentView(view);
        window.setGeometry(800, 100, 500, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        int modelUpdates = 0;
        // Connected before sending, so every model change from this exchange is counted.
        connect(&view->viewModel(), &ScreenshotChatViewModel::messagesChanged, &window,
                [&modelUpdates] { ++modelUpdates; });

        view->viewModel().setMessageText(QStringLiteral("Go"));
        view->viewModel().sendMessage();
        // This relies on the 50 ms delay in BurstAiClient: the reply bubble's document is found
        // and watched before any piece arrives.
        QTRY_COMPARE(view->messagesView()->rows().size(), 1);
        QTextDocument* document =
            view->messagesView()->rows().first()->bubbles().last()->textView()->document();
        QSignalSpy documentChanges(document, &QTextDocument::contentsChange);
        QTRY_VERIFY(!view->viewModel().isLoading());

        // Every one of the 300 pieces must reach the view model, yet the document may change only
        // one to three times.
        QVERIFY(modelUpdates > 300);
        QVERIFY2(documentChanges.count() >= 1 && documentChanges.count() <= 3,
                 qPrintable(QString::number(documentChanges.count())));
        QCOMPARE(view->messagesView()->messages().first().aiResponse.content.textValue(), reply);
        QCOMPARE(document->toPlainText(),
                 QString(reply).remove(QStringLiteral("**")).remove(QLatin1Char('`')));
    }

    // Clearing happens during the click; both the draft and the messages are checked at once.
    void newChatEmptiesTheConversation() {
        input()->setText(QStringLiteral("draft"));
        QTest::mouseClick(m_view->newChatButton(), Qt::LeftButton);
        QVERIFY(m_view->messagesView()->messages().isEmpty());
        QCOMPARE(input()->text(), QString());
    }
};

QTEST_MAIN(ChatViewTest)
#include "ChatViewTest.moc"
