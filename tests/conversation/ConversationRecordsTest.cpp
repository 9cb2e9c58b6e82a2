/*
 * Checks the plain conversation records: Content equality, the fields each ChatMessage factory
 * sets, timestamps, the scaled copy a screenshot message keeps, reply replacement and the
 * ChatThread constructor. Content compares kind as well as value, and image content compares by
 * shared object, not by pixels. Each data-driven slot pairs a _data method that fills a table with
 * a slot of the same name that fetches one row, so QtTest runs the slot once per row.
 */
#include "conversation/ChatThread.h"

#include <QRegularExpression>
#include <QTest>

using namespace wexo;

// Registering both types is what lets QTest::addColumn and QFETCH carry them as table columns.
Q_DECLARE_METATYPE(wexo::Content)
Q_DECLARE_METATYPE(wexo::ChatMessage)

namespace {
// Matches only a 36-character, hyphen-grouped UUID in upper-case hexadecimal, the form a
// screenshot message's responseId is expected to take.
const QRegularExpression
    upperUuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
}

class ConversationRecordsTest : public QObject {
    Q_OBJECT

private slots:
    void contentEquality_data() {
        QTest::addColumn<Content>("a");
        QTest::addColumn<Content>("b");
        QTest::addColumn<bool>("equal");
        auto image = std::make_shared<const QImage>(4, 4, QImage::Format_ARGB32);
        // A deep copy of the same pixels in a separate object, so the rows below can show that
        // image equality follows the pointer and not the picture.
        auto lookalike = std::make_shared<const QImage>(*image);
        QTest::newRow("same text") << Content::text(QStringLiteral("hi"))
                                   << Content::text(QStringLiteral("hi")) << true;
        QTest::newRow("different text")
            << Content::text(QStringLiteral("hi")) << Content::text(QStringLiteral("ho")) << false;
        QTest::newRow("text vs error")
            << Content::text(QStringLiteral("hi")) << Content::error(QStringLiteral("hi")) << false;
        QTest::newRow("same error") << Content::error(QStringLiteral("x"))
                                    << Content::error(QStringLiteral("x")) << true;
        QTest::newRow("same image object") << Content::image(image) << Content::image(image) << true;
        QTest::newRow("equal-looking copy") << Content::image(image) << Content::image(lookalike) << false;
        // Neither side carries text, yet they differ, so the kind takes part in equality and an
        // empty value does not match an image.
        QTest::newRow("empty text vs image") << Content::text({}) << Content::image(image) << false;
    }

    void contentEquality() {
        QFETCH(Content, a);
        QFETCH(Content, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
        // Both orders are checked so that an operator== that is not symmetric fails at least one
        // row.
        QCOMPARE(b == a, equal);
    }

    void messageConstructors_data() {
        QTest::addColumn<ChatMessage>("message");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hasResponseId");
        QTest::addColumn<bool>("hasScreenshot");
        QTest::addColumn<bool>("isUser");

        // A full-size red capture; only the kind and flags are checked here, and the scaled copy
        // is checked in its own slot.
        QImage capture(1920, 1080, QImage::Format_ARGB32);
        capture.fill(Qt::red);
        const int image = int(Content::Kind::Image), text = int(Content::Kind::Text),
                  error = int(Content::Kind::Error);
        QTest::newRow("screenshot") << ChatMessage::screenshot(capture) << image << QString() << true << true
                                    << true;
        // The question keeps its leading spaces and trailing newline, so the factory does no
        // trimming.
        QTest::newRow("question") << ChatMessage::question(QStringLiteral("  what?\n")) << text
                                  << QStringLiteral("  what?\n") << false << false << true;
        QTest::newRow("placeholder") << ChatMessage::replyPlaceholder() << text << QString() << false << false
                                     << false;
        // The second argument becomes the timestamp (see timestamps) and the third, true here,
        // shows up as hasScreenshot.
        QTest::newRow("streamed") << ChatMessage::streamedReply(QStringLiteral("so far"), 12.5, true) << text
                                  << QStringLiteral("so far") << false << true << false;
        // The factory adds the "Streaming failed: " prefix itself and stores the result as Error
        // content.
        QTest::newRow("error") << ChatMessage::errorReply(QStringLiteral("Network error: down")) << error
                               << QStringLiteral("Streaming failed: Network error: down") << false << false
                               << false;
    }

    void messageConstructors() {
        QFETCH(ChatMessage, message);
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(bool, hasResponseId);
        QFETCH(bool, hasScreenshot);
        QFETCH(bool, isUser);
        QCOMPARE(int(message.content.kind()), kind);
        QCOMPARE(message.content.textValue(), text);
        QCOMPARE(message.responseId.has_value(), hasResponseId);
        QCOMPARE(message.hasScreenshot, hasScreenshot);
        QCOMPARE(message.isUser, isUser);
        QVERIFY(!message.id.isNull());
        // Only image messages are expected to carry a responseId, so dereferencing it is guarded
        // by the kind check.
        if (message.content.kind() == Content::Kind::Image)
            QVERIFY(upperUuid.match(*message.responseId).hasMatch());
    }

    void timestamps() {
        const double before = ChatMessage::now();
        const ChatMessage question = ChatMessage::question(QStringLiteral("q"));
        // The question is stamped between two readings of now(), while streamedReply keeps the
        // time it was given exactly.
        QVERIFY(question.timestamp >= before && question.timestamp <= ChatMessage::now());
        const ChatMessage streamed = ChatMessage::streamedReply(QStringLiteral("x"), 1234.25, false);
        QCOMPARE(streamed.timestamp, 1234.25);
    }

    void screenshotKeepsADisplaySizedCopy() {
        QImage capture(3840, 2160, QImage::Format_ARGB32);
        capture.fill(Qt::blue);
        const ChatMessage message = ChatMessage::screenshot(capture);
        const QImage& kept = *message.content.imageValue();
        // 3840x2160 scales to 160x90: width capped at 160, height 2160 * 160 / 3840 = 90, aspect
        // ratio kept, and the centre pixel keeps the fill colour.
        QCOMPARE(kept.size(), QSize(160, 90));
        QCOMPARE(kept.pixelColor(80, 45), QColor(Qt::blue));

        QImage small(40, 30, QImage::Format_ARGB32);
        // A 40x30 capture is already under the cap and keeps its size, so the copy is never scaled
        // up.
        QCOMPARE(ChatMessage::screenshot(small).content.imageValue()->size(), QSize(40, 30));

        // Copies of the message share the one image.
        const ChatMessage copy = message;
        QVERIFY(copy.content == message.content);
        // Copying a message shares the same image object rather than duplicating the pixels.
        QCOMPARE(copy.content.imageValue().get(), message.content.imageValue().get());
    }

    // completedReply keeps the id and content and adds the response id, while stoppedReply issues
    // a new id but keeps the response id, content, timestamp and flags.
    void replyReplacementsChangeTheId() {
        ChatMessage underConstruction = ChatMessage::streamedReply(QStringLiteral("partial"), 10, true);
        const ChatMessage completed =
            ChatMessage::completedReply(underConstruction, QStringLiteral("resp_1"));
        QCOMPARE(completed.id, underConstruction.id);
        QCOMPARE(completed.responseId, std::optional<QString>(QStringLiteral("resp_1")));
        QCOMPARE(completed.content, underConstruction.content);

        const ChatMessage stopped = ChatMessage::stoppedReply(completed);
        QVERIFY(stopped.id != completed.id);
        QCOMPARE(stopped.responseId, completed.responseId);
        QCOMPARE(stopped.content, completed.content);
        QCOMPARE(stopped.timestamp, completed.timestamp);
        QCOMPARE(stopped.hasScreenshot, true);
        QCOMPARE(stopped.isUser, false);

        // Stopping a reply that never completed leaves it without a response id.
        const ChatMessage stoppedEarly = ChatMessage::stoppedReply(underConstruction);
        QVERIFY(!stoppedEarly.responseId.has_value());
    }

    void newThread() {
        QImage capture(10, 10, QImage::Format_ARGB32);
        const ChatThread withImage(ChatMessage::screenshot(capture),
                                   ChatMessage::question(QStringLiteral("q")));
        QVERIFY(withImage.image.has_value());
        QVERIFY(withImage.image->isUser && withImage.image->hasScreenshot);
        QVERIFY(!withImage.userMessage.hasScreenshot);
        // A new thread's reply starts as empty text from the assistant.
        QCOMPARE(withImage.aiResponse.content, Content::text({}));
        QVERIFY(!withImage.aiResponse.isUser);

        const ChatThread plain(std::nullopt, ChatMessage::question(QStringLiteral("q")));
        QVERIFY(!plain.image.has_value());
        // Each thread gets its own id even when built from similar messages.
        QVERIFY(plain.id != withImage.id);
    }
};

// The slots run under a non-GUI application, and the .moc include supplies the meta-object code
// for the class declared in this .cpp.
QTEST_GUILESS_MAIN(ConversationRecordsTest)
#include "ConversationRecordsTest.moc"
