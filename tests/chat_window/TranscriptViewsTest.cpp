/*
 * A Qt Test suite for the chat transcript widgets: the scrolling message list, its thread rows and
 * bubbles, the incrementally updated reply document, the overlay scroll bar and the pulsing loader
 * dot. Helpers in the anonymous namespace build chat threads and long texts, dump documents so two
 * can be compared, record which regions get painted, and track the highest opacity a scroll bar
 * reaches. Most tests build a 500 x 600 window with shownList, pass ChatThread lists to
 * setMessages, show the window and wait for it to be exposed before checking geometry, screen
 * pixels, signals or paint regions. Streaming is simulated by calling setMessages again and again
 * with the same thread while its aiResponse text grows. The streamed document is then compared
 * against a document formatted from the final text in one pass.
 */
#include "chat_window/AiResponseLoader.h"
#include "chat_window/ChatThreadView.h"
#include "chat_window/MessageBubbleView.h"
#include "chat_window/MessageTextDocument.h"
#include "chat_window/MessagesScrollView.h"
#include "chat_window/OverlayScrollBar.h"
#include "chat_window/ReplyTextFormatter.h"
#include "ui/Theme.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPaintEvent>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

using namespace wexo;
using namespace Qt::StringLiterals;

namespace {

// Builds one thread from a question and an optional reply; with withScreenshot set, a screenshot
// message also comes first in the thread.
ChatThread makeThread(const QString& question, const QString& reply, bool withScreenshot = false) {
    std::optional<ChatMessage> image;
    if (withScreenshot) {
        // A 200 x 100 capture has a 2:1 ratio, which threadShowsItsBubbles expects to be scaled to
        // 56 x 28.
        QImage capture(200, 100, QImage::Format_RGB32);
        capture.fill(Qt::darkCyan);
        image = ChatMessage::screenshot(capture);
    }
    ChatThread result(image, ChatMessage::question(question));
    // An empty reply leaves aiResponse as the ChatThread constructor set it; errorAndEmptyReplies
    // uses this as the placeholder reply still being waited for.
    if (!reply.isEmpty())
        result.aiResponse = ChatMessage::streamedReply(reply, ChatMessage::now(), withScreenshot);
    return result;
}

// Builds scrollable markdown text. The heading and the sentence are repeated together three times,
// so only the first "## Part n" starts a line; the other two carry on the previous sentence's
// line. Each paragraph ends with a blank line.
QString longReply(int paragraphs) {
    QString text;
    for (int n = 0; n < paragraphs; ++n)
        text += u"## Part %1\nSome **bold** words and `code` in a paragraph long enough to wrap. "_s.arg(n)
                    .repeated(3) +
                u"\n\n"_s;
    return text;
}

// Blocks and fragments with their formats: equal dumps show the same thing.
QStringList dump(const QTextDocument& document) {
    QStringList lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // The block line records only how many block character properties there are, not their
        // values.
        lines.append(u"block %1"_s.arg(block.charFormat().properties().size()));
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QStringList properties;
            const QMap<int, QVariant> map = fragment.charFormat().properties();
            for (auto p = map.begin(); p != map.end(); ++p)
                properties.append(u"%1=%2"_s.arg(p.key()).arg(p.value().toString()));
            // One line per fragment, holding its text, properties and foreground as #AARRGGBB. A
            // fragment split in a different place shows up as a different number of lines.
            lines.append(fragment.text() + u" | "_s + properties.join(u',') + u" | "_s +
                         fragment.charFormat().foreground().color().name(QColor::HexArgb));
        }
    }
    return lines;
}

// Only lays out the list; the window is not shown, so each caller shows it and waits for exposure.
// Other tests rely on the 500-pixel width, for example for the scroll bar's x.
MessagesScrollView* shownList(QWidget& window) {
    window.resize(500, 600);
    auto* list = new MessagesScrollView(&window);
    list->setGeometry(0, 0, 500, 600);
    return list;
}

// Collects, per widget, the region its paint events cover.
class PaintRecorder : public QObject {
public:
    // Paint regions per watched object, merged across every paint event the object gets while the
    // filter is installed.
    QHash<const QObject*, QRegion> painted;

protected:
    // Installed on qApp it sees the paint events of every widget. Returning false lets each paint
    // go ahead as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted[watched] += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

// Writes one line for each n in [from, to), each ending with a line feed. For example,
// numberedLines(0, 69) holds 69 lines, and the final line feed adds an empty last block, which
// gives the 70 blocks checked in replyGrowingBelowTheVisibleAreaPaintsNoneOfIt.
QString numberedLines(int from, int to) {
    QString text;
    for (int n = from; n < to; ++n)
        text += u"Line %1 of a streamed reply with **some** words\n"_s.arg(n);
    return text;
}

// The rounded rectangle as its whole polygon fills it.
QRegion filledRoundedRect(const QSize& size, int radius) {
    // The curved path becomes a fill polygon with integer points, so the region is a pixel
    // approximation of the rounded rectangle, to be compared against a row's mask.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(), size), radius, radius);
    return QRegion(shape.toFillPolygon().toPolygon());
}

// The highest opacity a bar reaches from now on: on a loaded machine the bar may show and fade
// again before a poll looks.
class OpacityPeak {
public:
    // Starts from the bar's current opacity and raises the peak on every opacityChanged from the
    // bar's opacity effect. It asserts that the bar has such an effect.
    explicit OpacityPeak(OverlayScrollBar* bar)
        : m_peak(bar->opacity()) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(bar->graphicsEffect());
        Q_ASSERT(effect);
        m_connection = QObject::connect(effect, &QGraphicsOpacityEffect::opacityChanged,
                                        [this](qreal opacity) { m_peak = std::max(m_peak, opacity); });
    }
    // The lambda captures this, so the connection has to be cut before the object dies. Copying is
    // deleted because a copy would carry a connection that still points at the original.
    ~OpacityPeak() { QObject::disconnect(m_connection); }
    OpacityPeak(const OpacityPeak&) = delete;
    OpacityPeak& operator=(const OpacityPeak&) = delete;

    qreal peak() const { return m_peak; }

private:
    qreal m_peak;
    QMetaObject::Connection m_connection;
};

} // namespace

// Each private slot is one test, run in declaration order; a slot whose name ends in _data
// supplies rows for the test of the same name.
class TranscriptViewsTest : public QObject {
    Q_OBJECT

private slots:
    // Registers the fonts before any test, since several checks compare font families, pixel sizes
    // and text advances.
    void initTestCase() { Theme::registerFonts(); }

    // Without a screenshot the row has the question and the reply; with one it has the screenshot
    // first.
    void threadShowsItsBubbles_data() {
        QTest::addColumn<bool>("withScreenshot");
        QTest::addColumn<int>("bubbleCount");
        QTest::newRow("question and reply") << false << 2;
        QTest::newRow("screenshot, question and reply") << true << 3;
    }

    // The bubble order is screenshot, question, reply, so the question is always at index
    // bubbleCount - 2.
    void threadShowsItsBubbles() {
        QFETCH(bool, withScreenshot);
        QFETCH(int, bubbleCount);
        QWidget window;
        MessagesScrollView* list = shownList(window);
        list->setMessages({makeThread(u"What is this?"_s, u"A **chart**."_s, withScreenshot)});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QList<MessageBubbleView*> bubbles = list->rows().first()->bubbles();
        QCOMPARE(bubbles.size(), bubbleCount);
        // The first bubble spans the whole row, so its width is the row width: the 500-pixel
        // window less the trailing padding.
        const int rowWidth = bubbles.first()->width();
        QVERIFY(rowWidth > 400);
        for (MessageBubbleView* bubble : bubbles) {
            const QRect rect = bubble->bubbleRect();
            // QRect::right() is left + width - 1, so a user bubble flush with the row's right edge
            // ends at rowWidth - 1.
            if (bubble->message().isUser)
                QCOMPARE(rect.right(), rowWidth - 1); // on the right
            else
                QCOMPARE(rect.left(), 0); // on the left
        }
        if (withScreenshot) {
            // A 2:1 screenshot fits 56 x 56 as 56 x 28, without padding.
            QCOMPARE(bubbles[0]->bubbleRect().size(), QSize(56, 28));
        }
        // The question's bubble wraps its text tightly, with 12 of padding.
        MessageBubbleView* question = bubbles[bubbleCount - 2];
        // The question is short, so a tightly wrapped bubble stays well under the row width.
        QVERIFY(question->bubbleRect().width() < 200);
        // The text view fills the bubble inset by 12 on each side.
        QCOMPARE(question->textView()->geometry(), question->bubbleRect().adjusted(12, 12, -12, -12));
        QCOMPARE(question->textView()->toPlainText(), u"What is this?"_s);
        // The reply is formatted: the markers are gone and the word is bold.
        QTextEdit* reply = bubbles.last()->textView();
        QCOMPARE(reply->toPlainText(), u"A chart."_s);
        QTextCursor cursor(reply->document());
        // The plain text is "A chart.", and charFormat gives the format of the character before
        // the cursor. Position 3 therefore reads "c" at index 2, inside the former bold span.
        cursor.setPosition(3);
        QVERIFY(cursor.charFormat().font().bold());
        QCOMPARE(cursor.charFormat().font().family(), u"Roboto"_s);
    }

    void userBubbleHasFaintRoundedBackground() {
        QWidget window;
        window.setAutoFillBackground(true);
        // A black window makes white drawn at 0.06 opacity read as gray qRound(15.3) = 15.
        QPalette palette;
        palette.setColor(QPalette::Window, Qt::black);
        window.setPalette(palette);
        MessagesScrollView* list = shownList(window);
        list->setMessages({makeThread(u"Hi"_s, u"Hello"_s)});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        MessageBubbleView* question = list->rows().first()->bubbles().first();
        const QImage image = question->grab().toImage();
        const QRect rect = question->bubbleRect();
        // White at 0.06 over black inside, untouched in the rounded-off corner and outside.
        QCOMPARE(qGray(image.pixel(rect.left() + 4, rect.center().y())), qRound(255 * 0.06));
        // The bubble rectangle's top-left pixel lies in the rounded-off corner, so the black
        // window shows through there.
        QCOMPARE(qGray(image.pixel(rect.topLeft())), 0);
        // Five pixels left of the bubble is outside it, so the pixel stays black.
        QCOMPARE(qGray(image.pixel(rect.left() - 5, rect.center().y())), 0);
    }

    void errorAndEmptyReplies() {
        QWidget window;
        MessagesScrollView* list = shownList(window);
        // The failed thread starts without a reply, and its aiResponse is then replaced by an
        // error reply.
        ChatThread failed = makeThread(u"Q"_s, {});
        failed.aiResponse = ChatMessage::errorReply(u"timed **out**"_s);
        // The first thread keeps no reply, so its reply bubble is the empty placeholder.
        list->setMessages({makeThread(u"Q"_s, {}), failed});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The placeholder reply is an empty text block inside its padding.
        MessageBubbleView* empty = list->rows()[0]->bubbles().last();
        QVERIFY(empty->textView());
        QCOMPARE(empty->textView()->toPlainText(), QString());
        const int lineHeight = QFontMetrics(Theme::font(14)).height();
        // The expected height is 12 of padding above and below plus one line of the 14-pixel font;
        // 2 pixels of slack allow for rounding.
        QVERIFY(qAbs(empty->height() - (24 + lineHeight)) <= 2);

        // An error reply shows a label in place of a text view.
        MessageBubbleView* error = list->rows()[1]->bubbles().last();
        QCOMPARE(error->textView(), nullptr);
        auto* label = error->findChild<QLabel*>();
        QVERIFY(label);
        // The markdown markers stay as they are because the label shows plain text after the
        // "Streaming failed: " prefix.
        QCOMPARE(label->text(), u"Streaming failed: timed **out**"_s);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->textInteractionFlags(), Qt::NoTextInteraction);
        QCOMPARE(label->palette().color(QPalette::WindowText), Theme::red());
        QCOMPARE(label->font().pixelSize(), 14);
    }

    void lastRowFillsTheVisibleArea() {
        QWidget window;
        MessagesScrollView* list = shownList(window);
        list->setMessages({makeThread(u"one"_s, u"short"_s), makeThread(u"two"_s, u"short"_s)});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QList<ChatThreadView*> rows = list->rows();
        // Retried because the last row's stretch to the viewport height may only happen in a later
        // layout pass.
        QTRY_COMPARE(rows.last()->height(), list->viewport()->height());
        QVERIFY(rows.first()->height() < 200);
        // The first row starts at topPadding, and each following row starts rowSpacing below the
        // one before.
        QCOMPARE(rows.first()->y(), MessagesScrollView::topPadding);
        QCOMPARE(rows.last()->y(),
                 rows.first()->y() + rows.first()->height() + MessagesScrollView::rowSpacing);
        // Content stays at the top of the tall row.
        QCOMPARE(rows.last()->bubbles().first()->y(), 0);
        // Rows leave 12 at the trailing side.
        QCOMPARE(rows.last()->width(), list->viewport()->width() - MessagesScrollView::trailingPadding);
    }

    // The first thread's reply is long enough that the second thread's row can only be brought to
    // the top by scrolling.
    void newThreadScrollsAfterDelayWithAnimation() {
        QWidget window;
        MessagesScrollView* list = shownList(window);
        list->setMessages({makeThread(u"one"_s, longReply(2))});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QScrollBar* bar = list->verticalScrollBar();
        QCOMPARE(bar->value(), 0);

        QList<qint64> times;
        QList<int> values;
        QElapsedTimer clock;
        // Records the time and the value of each step of the scroll, measured from just before the
        // second thread is added.
        connect(bar, &QScrollBar::valueChanged, this, [&](int value) {
            times.append(clock.elapsed());
            values.append(value);
        });
        ChatThread second = makeThread(u"two"_s, {});
        clock.start();
        // Keeps the first thread as the list already holds it and adds a second one with no reply
        // yet.
        list->setMessages({list->messages().first(), second});
        // The test assumes the list owns a single QPropertyAnimation, the one that drives its
        // scrolling.
        auto* animation = list->findChild<QPropertyAnimation*>();
        // Waits until at least one value has changed and the animation has stopped.
        QTRY_VERIFY(!values.isEmpty() && animation->state() == QAbstractAnimation::Stopped);
        // The new row's bottom meets the visible area's bottom, so its question is at the top.
        ChatThreadView* row = list->rowForUserMessage(second.userMessage.id);
        QCOMPARE(row->height(), list->viewport()->height());
        // The row is as tall as the viewport, so its bottom meeting the viewport's bottom means
        // target equals the row's y.
        const int target = row->y() + row->height() - list->viewport()->height();
        QVERIFY(target > 0);
        QCOMPARE(bar->value(), target);

        // Not before 0.05 s, then animated (ease-out reaches the last pixel shortly before the
        // 0.25 s end), rising to the end without overshoot.
        QVERIFY2(times.first() >= MessagesScrollView::scrollDelayMs,
                 qPrintable(QString::number(times.first())));
        // Three or more sorted values show the scroll moving in steps rather than jumping once.
        QVERIFY(values.size() >= 3);
        QVERIFY(std::is_sorted(values.begin(), values.end()));
        // The steps have to span at least half the animation's duration.
        QVERIFY2(times.last() - times.first() >= MessagesScrollView::scrollDurationMs / 2,
                 qPrintable(QString::number(times.last() - times.first())));
        // Waits a little longer so that any late step would have been recorded before the final
        // value is checked.
        QTest::qWait(100);
        QCOMPARE(values.last(), target);
        QCOMPARE(row->mapTo(list->viewport(), QPoint(0, 0)).y(), 0);
    }

    void noScrollOnFirstDisplayWhileStreamingOrWhenCleared() {
        QWidget window;
        MessagesScrollView* list = shownList(window);
        const ChatThread first = makeThread(u"one"_s, longReply(2));
        ChatThread second = makeThread(u"two"_s, {});
        list->setMessages({first, second});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QScrollBar* bar = list->verticalScrollBar();
        // The spy is connected only after exposure, so only scrolling after the first display is
        // counted.
        QSignalSpy scrolled(bar, &QScrollBar::valueChanged);
        // 400 ms gives any delayed scroll time to begin and end.
        QTest::qWait(400);
        QCOMPARE(scrolled.count(), 0); // first display

        // A reply growing far beyond the visible area does not pull the list along.
        QString text;
        for (int piece = 0; piece < 30; ++piece) {
            text += u"More streamed text, line %1.\n"_s.arg(piece);
            // Each update passes the reply's current timestamp, so only the text differs between
            // calls.
            second.aiResponse = ChatMessage::streamedReply(text, second.aiResponse.timestamp, false);
            list->setMessages({first, second});
            QTest::qWait(10);
        }
        QTest::qWait(400);
        // A nonzero maximum shows the reply now overflows, and yet the value stayed at 0.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(scrolled.count(), 0);
        QCOMPARE(bar->value(), 0);

        // Clearing starts no scroll animation (the range simply collapses).
        auto* animation = list->findChild<QPropertyAnimation*>();
        QVERIFY(animation);
        QSignalSpy animated(animation, &QAbstractAnimation::stateChanged);
        // Scrolling to 100 first gives the clear something to collapse from.
        bar->setValue(100);
        list->setMessages({});
        QTest::qWait(400);
        // No state change at all means the animation never started.
        QCOMPARE(animated.count(), 0);
        QVERIFY(list->rows().isEmpty());
        QCOMPARE(bar->value(), 0);
    }

    void streamedUpdateTouchesOnlyTheLastReply() {
        QWidget window;
        MessagesScrollView* list = shownList(window);
        const ChatThread first = makeThread(u"one"_s, longReply(3));
        ChatThread second = makeThread(u"two"_s, u"Start"_s);
        list->setMessages({first, second});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The row and bubble pointers are kept so the test can check that setMessages reused them.
        const QList<ChatThreadView*> rows = list->rows();
        MessageBubbleView* reply = rows.last()->bubbles().last();
        QTextDocument* document = reply->textView()->document();
        // Spies on the earlier reply, on the second question and on the reply being streamed; only
        // the last may change.
        QSignalSpy earlierChanged(rows.first()->bubbles().last()->textView()->document(),
                                  &QTextDocument::contentsChange);
        QSignalSpy questionChanged(rows.last()->bubbles().first()->textView()->document(),
                                   &QTextDocument::contentsChange);
        QSignalSpy replyChanged(document, &QTextDocument::contentsChange);

        second.aiResponse =
            ChatMessage::streamedReply(u"Start\nand **more**"_s, second.aiResponse.timestamp, false);
        list->setMessages({first, second});

        QCOMPARE(list->rows(), rows); // no row rebuilt
        QCOMPARE(rows.last()->bubbles().last(), reply);
        QCOMPARE(reply->textView()->document(), document);
        QCOMPARE(earlierChanged.count(), 0);
        QCOMPARE(questionChanged.count(), 0);
        // The whole update comes as a single contentsChange.
        QCOMPARE(replyChanged.count(), 1);
        // Only the changed line and the new one were written: the edit starts at "Start"'s end.
        QCOMPARE(replyChanged.first().at(0).toInt(), 5);
        QCOMPARE(document->toPlainText(), u"Start\nand more"_s);
    }

    // An edit lays out again the block it starts in: it starts after the last unchanged line's
    // line feed unless it has to add one.
    void editStartsAtTheFirstChangedLine_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("editStart");
        QTest::newRow("the last line grows") << u"one\ntw"_s << u"one\ntwo"_s << 4;
        QTest::newRow("lines after a final line feed") << u"one\n"_s << u"one\ntwo\nthree\n"_s << 4;
        QTest::newRow("a line feed after the last line") << u"one"_s << u"one\ntwo"_s << 3;
        QTest::newRow("the last line removed") << u"one\ntwo"_s << u"one"_s << 3;
        QTest::newRow("the first line changed") << u"on"_s << u"one\ntwo"_s << 0;
    }

    void editStartsAtTheFirstChangedLine() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, editStart);
        MessageTextDocument document;
        // Calling documentLayout creates the layout before the first text is set.
        document.documentLayout(); // a document without a layout reports no edits
        document.setMessageText(before);
        QSignalSpy changed(&document, &QTextDocument::contentsChange);
        // Each setMessageText call has to produce exactly one contentsChange.
        document.setMessageText(after);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toInt(), editStart);
        QCOMPARE(document.toPlainText(), after);
    }

    void streamedDocumentEqualsWholeFormatting_data() {
        QTest::addColumn<QStringList>("texts");
        // The document itself breaks blocks at U+FDD0 and U+FDD1 inside a line.
        QTest::newRow("frame start inside a kept line")
            << QStringList{u"a\uFDD0b\nc"_s, u"a\uFDD0b\ncd\ne"_s};
        QTest::newRow("frame end inside a kept line") << QStringList{u"x\uFDD1y\n1"_s, u"x\uFDD1y\n12"_s};
        QTest::newRow("several inside a changed line") << QStringList{
            u"**a\uFDD0\uFDD1"_s, u"**a\uFDD0\uFDD1b**\nnext"_s, u"**a\uFDD0\uFDD1b**\nnext\uFDD0"_s};
        // QTextDocument stores block breaks as U+2029 and treats U+2028 as a line break inside a
        // block, so these characters can split blocks differently from line feeds.
        QTest::newRow("paragraph and line separators")
            << QStringList{u"a\u2029b"_s, u"a\u2029b\u2028c"_s, u"a\u2029b\u2028cd"_s};
    }

    // Applies each text in turn to one document, then formats only the last text in one pass into
    // a fresh document; the two dumps and plain texts must be equal.
    void streamedDocumentEqualsWholeFormatting() {
        QFETCH(QStringList, texts);
        MessageTextDocument streamed;
        for (const QString& text : texts)
            streamed.setMessageText(text);
        QTextDocument whole;
        // A zero margin sets the reference document up the same way as the document it is compared
        // against.
        whole.setDocumentMargin(0);
        QTextCursor cursor(&whole);
        insertStyledText(cursor, formatMessageText(texts.last()));
        QCOMPARE(dump(streamed), dump(whole));
        QCOMPARE(streamed.toPlainText(), whole.toPlainText());
    }

    // The fixed seed makes every run use the same 200 texts, so a failure can be reproduced.
    void randomStreamedDocumentEqualsWholeFormatting() {
        QRandomGenerator random(7);
        // The pieces mix markdown markers, line and paragraph breaks, a carriage return, a
        // combining accent, a character outside the BMP and the block-breaking characters, so
        // growth can split any of them.
        static const QStringList pieces{u"**"_s,     u"*"_s,       u"`"_s,          u"~~"_s,    u"["_s,
                                        u"](u)"_s,   u"\n"_s,      u"\r"_s,         u"\n\n"_s,  u"# "_s,
                                        u"- "_s,     u"- [x] "_s,  u"> "_s,         u"1. "_s,   u"---"_s,
                                        u"word "_s,  u"e\u0301"_s, u"\U0001F44D"_s, u"  "_s,    u"!"_s,
                                        u"\uFDD0"_s, u"\uFDD1"_s,  u"\u2028"_s,     u"\u2029"_s};
        for (int round = 0; round < 200; ++round) {
            MessageTextDocument streamed;
            QString text;
            // bounded(1, 40) excludes 40, so each round applies 1 to 39 pieces.
            const int count = random.bounded(1, 40);
            for (int n = 0; n < count; ++n) {
                // Mostly growth, sometimes a replacement as after a new reply.
                if (random.bounded(20) == 0)
                    text = text.left(random.bounded(int(text.size()) + 1));
                text += pieces[random.bounded(int(pieces.size()))];
                streamed.setMessageText(text);
            }
            QTextDocument whole;
            whole.setDocumentMargin(0);
            QTextCursor cursor(&whole);
            insertStyledText(cursor, formatMessageText(text));
            // The text is printed before the comparison fails, so the failing input shows in the
            // log.
            if (dump(streamed) != dump(whole)) {
                qWarning() << "text" << text;
                QCOMPARE(dump(streamed), dump(whole));
            }
        }
    }

    void headingsCodeAndRuleKeepTheirSizes() {
        const QString sample = u"Heading sample text"_s;
        MessageTextDocument document;
        // Nine lines, one per block: six heading levels, a paragraph, inline code and a rule.
        document.setMessageText(
            u"# %1\n## %1\n### %1\n#### %1\n##### %1\n###### %1\n%1\n`%1`\n---"_s.arg(sample));
        // Pixel sizes at the chat's 14: levels 1 to 6, a paragraph, code, the rule.
        const QList<qreal> sizes{25.2, 21.0, 18.2, 16.1, 15.4, 14.7, 14.0, 12.6, 11.2};
        QCOMPARE(document.blockCount(), sizes.size());
        QList<qreal> advances;
        for (int n = 0; n < sizes.size(); ++n) {
            const QTextBlock block = document.findBlockByNumber(n);
            const QFont font = block.begin().fragment().charFormat().font();
            // Whole pixels high (all Qt renders), as wide as the exact size: as laid out, the text
            // is as wide as in the same face at 14 pixels times the size's factor.
            QCOMPARE(font.pixelSize(), qRound(sizes[n]));
            QFont reference = font;
            reference.setPixelSize(14);
            // The reference resets the stretch to 100, so any stretch the tested font carries
            // counts in the width factor being measured.
            reference.setStretch(100);
            const qreal advance = QFontMetricsF(font).horizontalAdvance(sample);
            const qreal factor = advance / QFontMetricsF(reference).horizontalAdvance(sample);
            // The width factor has to match the exact size over 14 to within 0.01.
            QVERIFY2(qAbs(factor - sizes[n] / 14) < 0.01,
                     qPrintable(u"%1: %2"_s.arg(block.text()).arg(factor * 14)));
            advances.append(advance);
        }
        // Code is drawn in the system's fixed-pitch face, digits included, not in the fallback.
        const QFont code = document.findBlockByNumber(7).begin().fragment().charFormat().font();
        QCOMPARE(QFontInfo(code).family(),
                 QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family());
        // Every heading level is larger than the next, levels 5 and 6 included.
        for (int n = 0; n + 1 < 7; ++n)
            QVERIFY2(advances[n] > advances[n + 1], qPrintable(u"level %1"_s.arg(n + 1)));
    }

    void replyTextCanBeSelectedAndCopied() {
        QWidget window;
        MessagesScrollView* list = shownList(window);
        list->setMessages({makeThread(u"Q"_s, u"Hello **world** and more"_s)});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTextEdit* text = list->rows().first()->bubbles().last()->textView();
        QWidget* surface = text->viewport();
        QClipboard* clipboard = QApplication::clipboard();

        // Drag across the first word with the mouse, then copy with the keyboard.
        const QRect word = text->cursorRect(QTextCursor(text->document()));
        const int y = word.center().y();
        // Pressing at x 1 starts the selection before the "H".
        QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(1, y));
        // The move and release fall just past the advance of "Hello", so the selection ends after
        // the word.
        QTest::mouseMove(surface, QPoint(surface->fontMetrics().horizontalAdvance(u"Hello"_s) + 2, y));
        QTest::mouseRelease(surface, Qt::LeftButton, {},
                            QPoint(QFontMetrics(Theme::font(14)).horizontalAdvance(u"Hello"_s) + 1, y));
        QCOMPARE(text->textCursor().selectedText(), u"Hello"_s);
        QTest::keySequence(text, QKeySequence::Copy);
        // Retried because the clipboard may take a moment to update.
        QTRY_COMPARE(clipboard->text(), u"Hello"_s);

        // Select all followed by copy must give the reply's visible text, without the bold
        // markers.
        QTest::keySequence(text, QKeySequence::SelectAll);
        QTest::keySequence(text, QKeySequence::Copy);
        // The text view stays read-only, so selecting and copying are its only interactions.
        QTRY_COMPARE(clipboard->text(), u"Hello world and more"_s);
        QVERIFY(text->isReadOnly());
    }

    void rowsAreClippedToRoundedRectangles() {
        QWidget window;
        window.setAutoFillBackground(true);
        QPalette black;
        black.setColor(QPalette::Window, Qt::black);
        window.setPalette(black);
        MessagesScrollView* list = shownList(window);
        list->setMessages({makeThread(u"one"_s, u"short"_s), makeThread(u"two"_s, u"short"_s)});
        // Rows painted white, so whatever they draw shows where it is clipped.
        QPalette white;
        white.setColor(QPalette::Window, Qt::white);
        for (ChatThreadView* row : list->rows()) {
            row->setAutoFillBackground(true);
            row->setPalette(white);
        }
        // A known position keeps the rows on screen for the screen grab.
        window.move(100, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(50);
        // Grabbing window 0 takes the whole screen, and pixels are read at global coordinates, so
        // the window must not be covered.
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        // The first row is whole on screen; the last, as high as the list, reaches below it.
        const QRect visible(list->viewport()->mapToGlobal(QPoint()), list->viewport()->size());
        QVERIFY(visible.contains(
            QRect(list->rows().first()->mapToGlobal(QPoint()), list->rows().first()->size())));
        for (ChatThreadView* row : list->rows()) {
            const QRect r(row->mapToGlobal(QPoint()), row->size());
            // Rows not wholly inside the viewport are skipped, since part of them is not on
            // screen.
            if (!visible.contains(r))
                continue;
            // The top corners are cut, 8 pixels in along each edge is the straight part.
            for (const QPoint& corner : {r.topLeft(), r.topRight()})
                QCOMPARE(qGray(screen.pixel(corner)), 0);
            // Points near the edges, the bottom edge included, and at the center must be white:
            // only the top corners are cut.
            for (const QPoint& inside : {QPoint(r.left() + 8, r.top()), QPoint(r.left(), r.top() + 8),
                                         QPoint(r.right() - 8, r.bottom()), QPoint(r.right(), r.center().y()),
                                         QPoint(r.left() + 3, r.top() + 3), r.center()})
                QVERIFY2(qGray(screen.pixel(inside)) == 255,
                         qPrintable(u"%1,%2 in %3,%4 %5x%6"_s.arg(inside.x() - r.x())
                                        .arg(inside.y() - r.y())
                                        .arg(r.x())
                                        .arg(r.y())
                                        .arg(r.width())
                                        .arg(r.height())));
        }
        // The bottom corners are left open: what a row shows never reaches them.
        for (ChatThreadView* row : list->rows())
            row->setAutoFillBackground(false);
        QTest::qWait(50);
        const QImage shown = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        for (ChatThreadView* row : list->rows()) {
            const QRect r(row->mapToGlobal(QPoint()), row->size());
            if (!visible.contains(r))
                continue;
            // Each bottom corner is checked along with a point two pixels up and two pixels
            // inward; x moves right from a left corner and left from a right corner.
            for (const QPoint& corner : {r.bottomLeft(), r.bottomRight()}) {
                for (const QPoint& step : {QPoint(0, 0), QPoint(2, -2), QPoint(-2, -2)}) {
                    const QPoint at =
                        corner + QPoint(corner.x() == r.left() ? step.x() : -step.x(), step.y());
                    QCOMPARE(qGray(shown.pixel(at)), 0);
                }
            }
        }
    }

    void growingReplyRepaintsOnlyItsNewLines() {
        QWidget window;
        window.setAttribute(Qt::WA_TranslucentBackground);
        MessagesScrollView* list = shownList(window);
        ChatThread thread = makeThread(u"one"_s, numberedLines(0, 5));
        list->setMessages({thread});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(100);
        MessageBubbleView* reply = list->rows().first()->bubbles().last();
        QTextEdit* text = reply->textView();
        // The bounding rectangle of the third line (block 2); nothing at or above its bottom may
        // be repainted when lines are added.
        const QTextBlock firstLine = text->document()->firstBlock();
        const QRect earlierLines =
            text->document()->documentLayout()->blockBoundingRect(firstLine.next().next()).toAlignedRect();
        PaintRecorder recorder;
        // Installed on qApp, the recorder sees paint events for every widget.
        qApp->installEventFilter(&recorder);

        thread.aiResponse =
            ChatMessage::streamedReply(numberedLines(0, 7), thread.aiResponse.timestamp, false);
        list->setMessages({thread});
        // Waits until the text viewport has been painted, then 50 ms more for any paints that
        // follow.
        QTRY_VERIFY(recorder.painted.contains(text->viewport()));
        QTest::qWait(50);
        qApp->removeEventFilter(&recorder);

        const QRegion textPainted = recorder.painted.value(text->viewport());
        // The new lines are painted, the lines above them are not.
        const QRect newLines = text->document()
                                   ->documentLayout()
                                   ->blockBoundingRect(text->document()->lastBlock().previous())
                                   .toAlignedRect();
        QVERIFY(textPainted.intersects(newLines));
        QVERIFY2(!textPainted.intersects(QRect(0, 0, text->width(), earlierLines.bottom())),
                 qPrintable(u"painted from y %1"_s.arg(textPainted.boundingRect().top())));
        const QRect bubblePainted = recorder.painted.value(reply).boundingRect();
        // The bubble itself may not be painted at all; if it is, the paint has to start below the
        // unchanged lines.
        QVERIFY(bubblePainted.isEmpty() || bubblePainted.top() >= text->y() + earlierLines.bottom());
    }

    void streamedThenNarrowedListLooksLikeAFreshOne() {
        // Painting only what changed must leave on screen what painting everything shows.
        const auto grabList = [](QWidget& window) {
            return QGuiApplication::primaryScreen()
                ->grabWindow(0, window.x(), window.y(), window.width(), window.height())
                .toImage();
        };
        QPalette black;
        black.setColor(QPalette::Window, Qt::black);
        const QString question = u"A question long enough to wrap in its bubble when the list is narrow"_s;
        QImage streamedPicture;
        {
            QWidget window;
            window.setAutoFillBackground(true);
            window.setPalette(black);
            MessagesScrollView* list = shownList(window);
            ChatThread thread = makeThread(question, numberedLines(0, 1));
            list->setMessages({thread});
            window.move(0, 0);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // Grows the reply one line at a time, from 2 to 30 lines.
            for (int lines = 2; lines <= 30; ++lines) {
                thread.aiResponse =
                    ChatMessage::streamedReply(numberedLines(0, lines), thread.aiResponse.timestamp, false);
                list->setMessages({thread});
                QTest::qWait(10);
            }
            // The list alone narrows: a window's own resize would repaint it all.
            list->setGeometry(0, 0, 420, 600);
            QTest::qWait(200);
            streamedPicture = grabList(window);
        }
        QWidget window;
        window.setAutoFillBackground(true);
        window.setPalette(black);
        MessagesScrollView* list = shownList(window);
        list->setGeometry(0, 0, 420, 600);
        // The fresh list is narrow from the start and gets the whole 30-line reply in one call.
        list->setMessages({makeThread(question, numberedLines(0, 30))});
        window.move(0, 0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(200);
        // The two grabs have to match pixel for pixel.
        QCOMPARE(streamedPicture, grabList(window));
    }

    void replyGrowingBelowTheVisibleAreaPaintsNoneOfIt() {
        QWidget window;
        window.setAttribute(Qt::WA_TranslucentBackground);
        MessagesScrollView* list = shownList(window);
        // Sixty lines make the row reach past the bottom of the viewport.
        ChatThread thread = makeThread(u"one"_s, numberedLines(0, 60));
        list->setMessages({thread});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(100);
        // The list has something to scroll, and its bar is faded out.
        QVERIFY(list->overlayScrollBar()->isVisible());
        QCOMPARE(list->overlayScrollBar()->opacity(), 0.0);
        ChatThreadView* row = list->rows().first();
        QVERIFY(row->y() + row->height() > list->viewport()->height());
        PaintRecorder recorder;
        qApp->installEventFilter(&recorder);

        for (int lines = 61; lines < 70; ++lines) {
            thread.aiResponse =
                ChatMessage::streamedReply(numberedLines(0, lines), thread.aiResponse.timestamp, false);
            list->setMessages({thread});
            QTest::qWait(20);
        }
        qApp->removeEventFilter(&recorder);
        QCOMPARE(row->bubbles().last()->textView()->document()->blockCount(), 70);

        // Nothing that shows changed: no bubble, text or scroll bar is painted again, not even the
        // panel under the row's corners.
        QList<const QObject*> paintedWidgets = recorder.painted.keys();
        // Any widget that got a paint event fails the test, which reports its class name.
        for (const QObject* widget : paintedWidgets)
            QFAIL(widget->metaObject()->className());
    }

    // Heights near four and two corner radii check that the mask keeps the same shape however
    // short the row is, and the tall case checks a reply far taller than the window.
    void rowMaskRoundsTheTopCorners_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("tall reply") << QSize(488, 5003);
        QTest::newRow("visible area") << QSize(488, 600);
        QTest::newRow("just over four radii") << QSize(300, 33);
        QTest::newRow("four radii") << QSize(300, 32);
        QTest::newRow("under two radii") << QSize(40, 13);
    }

    // Only the top corners are cut: nothing in a row ever paints into its bottom corners (the reply
    // below its text is padding), and a mask that does not follow the height spares the panel
    // under the corners a repaint each time a streamed reply grows.
    void rowMaskRoundsTheTopCorners() {
        QFETCH(QSize, size);
        QWidget window;
        window.resize(500, 600);
        // The row goes straight onto the window, without a list, so the test sets its size itself.
        auto* row = new ChatThreadView(makeThread(u"one"_s, u"short"_s), &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        row->resize(size);
        QCOMPARE(row->size(), size);
        const int radius = ChatThreadView::cornerRadius;
        // The expected corners come from a rounded rectangle 4 radii tall, cut to its top radius
        // rows, so they are the same for every height. The rest of the row is a plain rectangle
        // below them.
        const QRegion corners =
            filledRoundedRect(QSize(size.width(), 4 * radius), radius) & QRect(0, 0, size.width(), radius);
        // Masking with rect() drops any part of the mask outside the row before comparing.
        QCOMPARE(row->mask() & row->rect(), corners + QRect(0, radius, size.width(), size.height() - radius));
        // Growing keeps the mask.
        const QRegion mask = row->mask();
        // Growing 100 pixels taller must leave the mask exactly as it was.
        row->resize(size + QSize(0, 100));
        QCOMPARE(row->mask(), mask);
    }

    void scrollBarIsAThinOverlay() {
        QWidget window;
        MessagesScrollView* list = shownList(window);
        window.move(100, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        OverlayScrollBar* bar = list->overlayScrollBar();
        // In the trailing padding, clear of the window's 5-pixel resize band.
        QCOMPARE(bar->geometry(), QRect(500 - MessagesScrollView::trailingPadding, 0, 7, 600));
        // An empty chat has nothing to scroll and shows no bar.
        QVERIFY(!bar->isVisible());

        const ChatThread one = makeThread(u"one"_s, longReply(1));
        list->setMessages({one});
        const QTextEdit* first = list->rows().first()->bubbles().last()->textView();
        // The text width is the row width (500 less the trailing padding) less the bubble's
        // padding on both sides.
        const int textWidth = 500 - MessagesScrollView::trailingPadding - 2 * MessageBubbleView::padding;
        QTRY_COMPARE(first->width(), textWidth);
        // Created before the threads are added, so a show-and-fade that ends before any poll still
        // registers.
        OpacityPeak scrolled(bar);
        list->setMessages({one, makeThread(u"two"_s, longReply(6)), makeThread(u"three"_s, longReply(6))});
        QTRY_VERIFY(bar->isVisible());
        // The list scrolls to the new thread: the bar shows, then fades after a rest.
        QTRY_COMPARE(scrolled.peak(), 1.0);
        // Long timeouts allow for the rest period and the fade on a loaded machine.
        QTRY_COMPARE_WITH_TIMEOUT(bar->opacity(), 0.0, 10000);
        // Scrollable or not, bar shown or not, the text keeps its width.
        QCOMPARE(list->viewport()->width(), list->width());
        QCOMPARE(first->width(), textWidth);

        // The wheel scrolls the list and shows the bar; it mirrors the list's position.
        QScrollBar* position = list->verticalScrollBar();
        const int before = position->value();
        OpacityPeak wheeled(bar);
        const QPoint middle = list->viewport()->rect().center();
        // An angle delta of +120 is one wheel notch upward, so the list's value has to fall.
        QWheelEvent wheel(middle, list->viewport()->mapToGlobal(middle), {}, QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &wheel);
        QVERIFY(position->value() < before);
        // The overlay bar shows the same value as the list's own scroll bar.
        QCOMPARE(bar->value(), position->value());
        QTRY_COMPARE(wheeled.peak(), 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(bar->opacity(), 0.0, 10000);

        // The pointer on the bar shows it and keeps it shown; leaving lets it fade.
        QTest::mouseMove(bar, bar->rect().center());
        QTRY_COMPARE(bar->opacity(), 1.0);
        // Waits past the rest and the fade with 200 ms to spare; hovering must keep the bar at
        // full opacity.
        QTest::qWait(OverlayScrollBar::restMs + OverlayScrollBar::fadeOutMs + 200);
        QCOMPARE(bar->opacity(), 1.0);

        // Dragging its thumb scrolls the list.
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.pageStep = bar->pageStep();
        option.singleStep = bar->singleStep();
        const QRect thumb =
            bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
        // The thumb is at least 24 pixels high, big enough to grab.
        QVERIFY(thumb.height() >= 24);
        const int start = position->value();
        // Dragging the thumb 100 pixels down has to scroll the list further down.
        QTest::mousePress(bar, Qt::LeftButton, {}, thumb.center());
        QTest::mouseMove(bar, thumb.center() + QPoint(0, 100));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, thumb.center() + QPoint(0, 100));
        QVERIFY(position->value() > start);

        // Moving the pointer off the bar lets it fade out.
        QTest::mouseMove(list->viewport(), middle);
        QTRY_COMPARE_WITH_TIMEOUT(bar->opacity(), 0.0, 10000);

        // Emptied, the bar goes.
        list->setMessages({});
        // With no messages there is nothing to scroll, so the bar has to hide.
        QTRY_VERIFY(!bar->isVisible());
    }

    void newThreadSlidesIn() {
        QWidget window;
        MessagesScrollView* list = shownList(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A screenshot thread with no reply gives three bubbles, and each one gets an effect for
        // the slide-in.
        list->setMessages({makeThread(u"Q"_s, {}, true)});
        const QList<MessageBubbleView*> bubbles = list->rows().first()->bubbles();
        for (MessageBubbleView* bubble : bubbles)
            QVERIFY(bubble->graphicsEffect());
        // Over 0.2 s, easing in and out: slow at both ends, half way at half time.
        const auto* transition = list->rows().first()->findChild<QVariantAnimation*>();
        QVERIFY(transition);
        QCOMPARE(transition->duration(), 200);
        const QEasingCurve curve = transition->easingCurve();
        QVERIFY(curve.valueForProgress(0.1) < 0.05);
        QVERIFY(qAbs(curve.valueForProgress(0.5) - 0.5) < 0.01);
        QVERIFY(curve.valueForProgress(0.9) > 0.95);
        // For an ease-in-out curve, the values at 0.25 and 0.75 add up to 1 because the curve is
        // symmetric about its midpoint.
        QVERIFY(qAbs(curve.valueForProgress(0.25) + curve.valueForProgress(0.75) - 1) < 0.01);
        // After the transition plus 150 ms, every bubble's effect has to be gone.
        QTest::qWait(ChatThreadView::insertionDurationMs + 150);
        for (MessageBubbleView* bubble : bubbles)
            QCOMPARE(bubble->graphicsEffect(), nullptr);
    }

    void dotRepaintsOnlyWhenItsSizeVisiblyChanges() {
        QWidget window;
        auto* dot = new AiResponseLoader(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Stopping the pulse timer means only the test's setScale calls change the scale.
        dot->findChild<QTimer*>()->stop();
        // Sets the scale to smallScale and waits, so this is the scale last painted.
        dot->setScale(AiResponseLoader::smallScale);
        QTest::qWait(50);
        PaintRecorder recorder;
        dot->installEventFilter(&recorder);
        // A quarter of a device pixel of diameter is the least change that repaints.
        const qreal step =
            AiResponseLoader::repaintStep / dot->devicePixelRatioF() / AiResponseLoader::diameter;
        struct Case {
            qreal scale;
            bool repaints;
        };
        qreal painted = AiResponseLoader::smallScale;
        // Consistent with a repaint when the scale moves at least one step from the last painted
        // one: 0.4 and 0.9 steps do not repaint, 1.1 does. 1.5 is only 0.4 beyond that, so it does
        // not. 2.2 is 1.1 beyond it and repaints, and the return to 1.1 is 1.1 back, so it
        // repaints too.
        for (const Case& c : {Case{painted + step * 0.4, false}, Case{painted + step * 0.9, false},
                              Case{painted + step * 1.1, true}, Case{painted + step * 1.5, false},
                              Case{painted + step * 2.2, true}, Case{painted + step * 1.1, true}}) {
            recorder.painted.clear();
            dot->setScale(c.scale);
            QTest::qWait(50);
            QCOMPARE(recorder.painted.contains(dot), c.repaints);
        }
        dot->removeEventFilter(&recorder);
    }

    void dotPulsesWhileShown() {
        QWidget window;
        auto* dot = new AiResponseLoader(&window);
        // The dot widget is 12 x 12 pixels.
        QCOMPARE(dot->size(), QSize(12, 12));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Showing the window starts the pulse.
        QVERIFY(dot->isPulsing());
        QList<qreal> samples;
        // Eight samples 150 ms apart cover the first 1.2 s of the pulse.
        for (int n = 0; n < 8; ++n) {
            QTest::qWait(150);
            samples.append(dot->scale());
        }
        for (qreal s : samples)
            QVERIFY(s >= AiResponseLoader::smallScale - 1e-9 && s <= 1.0 + 1e-9);
        QVERIFY(samples.first() < samples.last());                     // growing during the first 1.2 s
        QTRY_VERIFY_WITH_TIMEOUT(dot->scale() < samples.last(), 2000); // and shrinking after

        // Hiding stops the pulse, and showing again restarts it from smallScale.
        dot->hide();
        QVERIFY(!dot->isPulsing());
        dot->show();
        QCOMPARE(dot->scale(), AiResponseLoader::smallScale); // from 0.7 each time it appears
        QVERIFY(dot->isPulsing());
    }
};

// QTEST_MAIN provides main, creating the QApplication that the widgets and the clipboard need. The
// moc include that follows is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TranscriptViewsTest)
#include "TranscriptViewsTest.moc"
