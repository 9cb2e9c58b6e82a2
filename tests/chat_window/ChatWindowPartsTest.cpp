// The chat window made from its parts alone: a scripted reply source and a screenshot store of its
// own, with no keyring (the session bus points nowhere) and none of the application's services set
// up. A question typed into it reaches the reply source with the screenshot, the streamed answer
// shows, and the follow-up goes on from the reply's id.

#include "capture/ScreenshotStore.h"
#include "chat_window/GrowingTextEditor.h"
#include "chat_window/KeyableWindow.h"
#include "chat_window/MessageInputWithScreenshotView.h"
#include "chat_window/MessagesScrollView.h"
#include "chat_window/ScreenshotChatView.h"
#include "conversation/AiClientProtocol.h"
#include "conversation/ScreenshotChatViewModel.h"
#include "ui/IconButton.h"
#include "ui/Theme.h"
#include "ui/X11WindowHints.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace wexo;

namespace {

struct Prompt {
    QString question;
    std::optional<QString> image;
    std::optional<QString> previousResponseId;
};

// Answers every question in two chunks, then names the reply "reply-N".
class ScriptedAiClient : public AiClientProtocol {
public:
    QList<Prompt> prompts;

    std::shared_ptr<PromptCall> sendPrompt(const QString& prompt, const std::optional<QString>& image,
                                           const std::optional<QString>& previousResponseId,
                                           PromptCall::ChunkHandler onChunk,
                                           PromptCall::OutcomeHandler onOutcome) override {
        prompts.append({prompt, image, previousResponseId});
        auto call = std::make_shared<PromptCall>(std::move(onChunk), std::move(onOutcome));
        const QString id = QStringLiteral("reply-%1").arg(prompts.size());
        QTimer::singleShot(5, call.get(),
                           [call = call.get()] { call->deliverChunk(QStringLiteral("It is ")); });
        QTimer::singleShot(10, call.get(), [call = call.get(), id] {
            call->deliverChunk(QStringLiteral("red."));
            call->finish(id);
        });
        return call;
    }
};

QImage decodedPng(const QString& base64) {
    return QImage::fromData(QByteArray::fromBase64(base64.toLatin1()), "PNG");
}

} // namespace

class ChatWindowPartsTest : public QObject {
    Q_OBJECT

    std::shared_ptr<ScriptedAiClient> m_client = std::make_shared<ScriptedAiClient>();
    ScreenshotStore m_store;
    X11WindowHints m_hints;
    std::unique_ptr<KeyableWindow> m_window;
    ScreenshotChatView* m_view = nullptr;

    void ask(const QString& question) {
        GrowingTextEditor* editor = m_view->input()->editor();
        editor->setFocus();
        QTest::keyClicks(editor, question);
        QTest::keyClick(editor, Qt::Key_Return);
    }

private slots:
    void initTestCase() {
        // A keyring call would fail here rather than find the session's daemon.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        Theme::registerFonts();
        m_window = std::make_unique<KeyableWindow>(m_hints);
        m_view = new ScreenshotChatView(std::make_unique<ScreenshotChatViewModel>(m_client, m_store));
        m_window->setContentView(m_view);
        m_window->setGeometry(100, 100, 500, 900);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void aQuestionTakesTheScreenshotAndShowsTheAnswer() {
        QImage red(64, 48, QImage::Format_RGB32);
        red.fill(Qt::red);
        m_store.setNewScreenshot(ScreenshotItem(red));
        QTRY_VERIFY(m_view->input()->screenshotPreview()->isVisible());

        ask(QStringLiteral("What colour is this?"));
        QTRY_COMPARE(m_client->prompts.size(), 1);
        const Prompt& prompt = m_client->prompts.first();
        QCOMPARE(prompt.question, QStringLiteral("What colour is this?"));
        QVERIFY(prompt.image);
        QCOMPARE(decodedPng(*prompt.image).convertToFormat(QImage::Format_RGB32), red);
        QCOMPARE(prompt.previousResponseId, std::nullopt);
        QVERIFY(m_store.newScreenshot()->isProcessed());
        QVERIFY(!ScreenshotStore::shared().newScreenshot());

        QTRY_VERIFY(!m_view->viewModel().isLoading());
        const QList<ChatThread> threads = m_view->messagesView()->messages();
        QCOMPARE(threads.size(), 1);
        QVERIFY(threads.first().image);
        QCOMPARE(threads.first().aiResponse.content.textValue(), QStringLiteral("It is red."));
        QCOMPARE(threads.first().aiResponse.responseId, std::optional(QStringLiteral("reply-1")));
    }

    void theFollowUpGoesOnFromTheReplyWithoutAnImage() {
        ask(QStringLiteral("Sure?"));
        QTRY_COMPARE(m_client->prompts.size(), 2);
        QCOMPARE(m_client->prompts.last().image, std::nullopt);
        QCOMPARE(m_client->prompts.last().previousResponseId, std::optional(QStringLiteral("reply-1")));
        QTRY_COMPARE(m_view->messagesView()->messages().size(), 2);
    }

    // The view only asks; whoever shows the window hides it.
    void minimiseAsksTheOwner() {
        QSignalSpy asked(m_view, &ScreenshotChatView::minimizeRequested);
        QTest::mouseClick(m_view->minimizeButton(), Qt::LeftButton);
        QCOMPARE(asked.size(), 1);
        QVERIFY(m_window->isVisible());
    }
};

QTEST_MAIN(ChatWindowPartsTest)
#include "ChatWindowPartsTest.moc"
