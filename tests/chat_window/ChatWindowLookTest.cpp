/*
 * Checks how the chat window looks on the real X server: whether error replies fit their labels,
 * where the scroll bar sits beside the resize band, whether the translucent panel hides what lies
 * behind it, and it saves pictures of a conversation. If no compositing manager owns the screen,
 * initTestCase starts one and waits for it to take the selection, and cleanupTestCase ends it.
 * Each test builds its own window through showChatWindow and asks questions through ask. Each
 * question queues an outcome on ScriptedAiClient, which answers it 10 ms later. Colours are read
 * back from the composited screen with grabs that wait for the picture to stop changing.
 */
#include "capture/ScreenshotStore.h"
#include "chat_window/ChatThreadView.h"
#include "chat_window/KeyableWindow.h"
#include "chat_window/MessageBubbleView.h"
#include "chat_window/MessagesScrollView.h"
#include "chat_window/OverlayScrollBar.h"
#include "chat_window/ScreenshotChatView.h"
#include "conversation/AiClientProtocol.h"
#include "conversation/ScreenshotChatViewModel.h"
#include "ui/Theme.h"
#include "ui/X11WindowHints.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include <cmath>
#include <memory>

using namespace wexo;
using namespace Qt::StringLiterals;

namespace {

// Answers each question with the next scripted outcome shortly after it was asked: a reply text
// streamed in one piece, or an error.
class ScriptedAiClient : public AiClientProtocol {
public:
    // Queues that ask() fills before each send. Each prompt takes the front entry of each queue.
    QList<PromptOutcome> outcomes;
    QStringList replies;

    std::shared_ptr<PromptCall> sendPrompt(const QString&, const std::optional<QString>&,
                                           const std::optional<QString>&, PromptCall::ChunkHandler onChunk,
                                           PromptCall::OutcomeHandler onOutcome) override {
        auto call = std::make_shared<PromptCall>(std::move(onChunk), std::move(onOutcome));
        const PromptOutcome outcome = outcomes.takeFirst();
        // An empty reply queue, or an empty reply, means no chunk is sent, only the outcome.
        const QString reply = replies.isEmpty() ? QString() : replies.takeFirst();
        // The whole reply arrives as one chunk. Then the call finishes with the outcome, which the
        // tests build from either a response id string or a ScreenshotPromptError.
        QTimer::singleShot(10, call.get(), [call = call.get(), outcome, reply] {
            if (!reply.isEmpty())
                call->deliverChunk(reply);
            call->finish(outcome);
        });
        return call;
    }
};

// A page of text over the whole screen, as a browser or an editor behind the chat window shows it.
class PageWindow : public QRasterWindow {
public:
    // Frameless and sized to the primary screen, so the page fills everything behind the chat
    // window.
    PageWindow(QColor background, QColor text)
        : m_background(background)
        , m_text(text) {
        setFlag(Qt::FramelessWindowHint);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }

    // Repaints in place, so a test can change what lies behind the panel without opening a new
    // window.
    void setColours(QColor background, QColor text) {
        m_background = background;
        m_text = text;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(), size()), m_background);
        // With text and background of the same colour the page is one flat fill, so the panel test
        // measures only the page's colour.
        if (m_text == m_background)
            return;
        QFont font = Theme::font(16);
        painter.setFont(font);
        painter.setPen(m_text);
        const QString line = u"Quarterly report: revenue rose in every region, with the strongest growth in "
                             u"the north and a brief dip in the third quarter."_s;
        // A line of text every 28 px from y=40 down to the bottom.
        for (int y = 40; y < height(); y += 28)
            painter.drawText(40, y, line);
    }

private:
    QColor m_background;
    QColor m_text;
};

xcb_connection_t* connection() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

// Whether a compositing manager holds the screen's _NET_WM_CM_S0 selection.
bool compositorRunning() {
    xcb_connection_t* c = connection();
    const QByteArray name = "_NET_WM_CM_S0";
    // xcb hands out replies allocated with malloc, so each reply is released with std::free when
    // its unique_ptr goes.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr),
        &std::free);
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr), &std::free);
    // A failed request yields a null reply, which counts as no compositor.
    return owner && owner->owner != XCB_WINDOW_NONE;
}

// The relative luminance of an sRGB colour.
double luminance(QRgb rgb) {
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
}

// Order does not matter, and the result runs from 1 (equal colours) to 21 (white against black:
// 1.05/0.05).
double contrast(QRgb a, QRgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The mean colour of an area of the screen as it is shown, after the compositor drew it.
QRgb meanColour(const QRect& area) {
    // Window 0 is the root, so the grab shows what is on screen in that area, whichever window
    // drew it.
    const QImage image = QGuiApplication::primaryScreen()
                             ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                             .toImage();
    // 64-bit sums, so a large area cannot overflow. The divisions below truncate toward zero.
    qint64 r = 0, g = 0, b = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            r += qRed(p), g += qGreen(p), b += qBlue(p);
        }
    const qint64 n = qint64(image.width()) * image.height();
    return qRgb(int(r / n), int(g / n), int(b / n));
}

// Waits until what the screen shows of area stops changing: the compositor has caught up.
QImage settledGrab(const QRect& area) {
    QImage previous;
    // Grabs every 100 ms and returns the first grab equal to the one before it. The first
    // comparison is against a null image, so at least two grabs (about 200 ms) always happen.
    // After 20 tries it gives up and returns the last grab.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QTest::qWait(100);
        const QImage image = QGuiApplication::primaryScreen()
                                 ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                                 .toImage();
        if (image == previous)
            return image;
        previous = image;
    }
    return previous;
}

// Long enough to wrap over several lines even at the default width.
const QString longError =
    u"Failed to read from stream: Error transferring https://relay.wexo.example/api/v1/responses - server "
    u"replied: Service Unavailable. The connection was closed before the whole answer arrived."_s;

} // namespace

class ChatWindowLookTest : public QObject {
    Q_OBJECT

private:
    // Stateless: every window may share it.
    static inline X11WindowHints hints;
    // Runs only when initTestCase had to start a compositing manager itself.
    QProcess m_compositor;

    // A chat window at the given size whose only reply failed with error.
    struct ChatWindow {
        std::shared_ptr<ScriptedAiClient> client = std::make_shared<ScriptedAiClient>();
        std::unique_ptr<KeyableWindow> window = std::make_unique<KeyableWindow>(hints);
        ScreenshotChatView* view = new ScreenshotChatView(
            std::make_unique<ScreenshotChatViewModel>(client, ScreenshotStore::shared()));
    };

    // Returns null when the window is never exposed, so callers check the result with QVERIFY.
    static std::unique_ptr<ChatWindow> showChatWindow(QRect geometry) {
        auto chat = std::make_unique<ChatWindow>();
        chat->window->setContentView(chat->view);
        chat->window->setGeometry(geometry);
        chat->window->show();
        if (!QTest::qWaitForWindowExposed(chat->window.get()))
            return {};
        return chat;
    }

    // The outcome and reply are queued before sending, because the client takes them the moment
    // the prompt goes out. The wait ends only once the message count has grown by one and loading
    // has stopped.
    static void ask(ChatWindow& chat, const QString& question, const PromptOutcome& outcome,
                    const QString& reply = {}) {
        const qsizetype before = chat.view->viewModel().messages().size();
        chat.client->outcomes.append(outcome);
        chat.client->replies.append(reply);
        chat.view->viewModel().setMessageText(question);
        chat.view->viewModel().sendMessage();
        QTRY_VERIFY(chat.view->viewModel().messages().size() == before + 1 &&
                    !chat.view->viewModel().isLoading());
    }

private slots:
    void initTestCase() {
        Theme::registerFonts();
        QApplication::setStyle(u"Fusion"_s);
        ScreenshotStore::shared().setNewScreenshot(std::nullopt);
        // Translucency only shows what lies behind the window under a compositor; the plain one of
        // most X11 desktops does not blur.
        if (!compositorRunning()) {
            // Starts a compositing manager process; the wait below ends once it owns the
            // selection.
            m_compositor.start(u"xcompmgr"_s, {u"-n"_s});
            QVERIFY(m_compositor.waitForStarted());
            QTRY_VERIFY(compositorRunning());
        }
    }

    void cleanupTestCase() {
        if (m_compositor.state() != QProcess::NotRunning) {
            m_compositor.terminate();
            m_compositor.waitForFinished();
        }
    }

    // Four rows: both window sizes, each with a short error and a long one. A nonzero status
    // selects failedResponse(status), and 0 selects streamingFailed with the message.
    void errorRepliesFitTheirLabels_data() {
        QTest::addColumn<QSize>("windowSize");
        // A relay status gives the shortest error, a read error one of the longest.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QSize minimum(ScreenshotChatView::minimumWidth, ScreenshotChatView::minimumHeight);
        const QSize ideal(ScreenshotChatView::idealWidth, ScreenshotChatView::idealHeight);
        QTest::newRow("short, minimum width") << minimum << 503 << QString();
        QTest::newRow("long, minimum width") << minimum << 0 << longError;
        QTest::newRow("short, default width") << ideal << 503 << QString();
        QTest::newRow("long, default width") << ideal << 0 << longError;
    }

    void errorRepliesFitTheirLabels() {
        QFETCH(QSize, windowSize);
        QFETCH(int, status);
        QFETCH(QString, message);
        const ScreenshotPromptError error = status ? ScreenshotPromptError::failedResponse(status)
                                                   : ScreenshotPromptError::streamingFailed(message);
        const std::unique_ptr<ChatWindow> chat = showChatWindow(QRect(QPoint(300, 100), windowSize));
        QVERIFY(chat);
        ask(*chat, u"What does this chart show?"_s, error);

        MessagesScrollView* list = chat->view->messagesView();
        MessageBubbleView* bubble = list->rows().last()->bubbles().last();
        auto* label = bubble->findChild<QLabel*>();
        QVERIFY(label);
        QTRY_VERIFY(label->isVisible() && label->width() > 0);
        // The label shows the error's description after a fixed prefix.
        QCOMPARE(label->text(), u"Streaming failed: "_s + error.errorDescription());

        // The whole wrapped text lies inside the label, and the label inside the visible list.
        const QRect contents = label->contentsRect();
        // The label's own horizontal alignment, top alignment and word wrap, inside its contents
        // width, with a height of 10000 that never limits it. The result is the area the wrapped
        // text really needs.
        const QRect needed = label->fontMetrics().boundingRect(
            QRect(contents.topLeft(), QSize(contents.width(), 10000)),
            int(label->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop | Qt::TextWordWrap,
            label->text());
        const auto show = [](QRect r) {
            return u"%1,%2 %3x%4"_s.arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        };
        QVERIFY2(contents.contains(needed),
                 qPrintable(u"text at "_s + show(needed) + u" in "_s + show(contents)));
        // The label's rectangle in the list viewport's coordinates, for comparing against the
        // viewport's edges.
        const QRect inList(label->mapTo(list->viewport(), QPoint()), label->size());
        QVERIFY(inList.left() >= 0);
        // Keeps the label clear of the trailing padding strip at the list's right side.
        QVERIFY(inList.right() < list->viewport()->width() - MessagesScrollView::trailingPadding);
        // A long error wraps onto several lines rather than running past the row.
        if (!status)
            QVERIFY(needed.height() >= 2 * label->fontMetrics().lineSpacing());
    }

    void scrollBarStaysClearOfTheResizeBand() {
        const std::unique_ptr<ChatWindow> chat = showChatWindow(QRect(300, 100, 500, 600));
        QVERIFY(chat);
        // Twelve copies of the sentence, asked twice, overflow the 600 px window, so the list gets
        // a scroll bar.
        const QString reply =
            u"A paragraph long enough to wrap over a few lines of the reply. "_s.repeated(12);
        ask(*chat, u"First?"_s, u"resp_1"_s, reply);
        ask(*chat, u"Second?"_s, u"resp_2"_s, reply);
        OverlayScrollBar* bar = chat->view->messagesView()->overlayScrollBar();
        QTRY_VERIFY(bar->isVisible());

        // Along the right edge: the bar, then the band that resizes the window.
        const QRect frame = chat->window->geometry();
        const QRect onScreen(bar->mapToGlobal(QPoint()), bar->size());
        // The frame spans x 300 to 799, so the bar's right edge must sit at 799 minus
        // resizeMargin.
        QCOMPARE(onScreen.right(), frame.right() - KeyableWindow::resizeMargin);
        const QPoint centre = chat->window->mapFromGlobal(onScreen.center());
        QCOMPARE(chat->window->childAt(centre), bar);
        // Two pixels inside the window's right edge, at the bar's height: this point must belong
        // to another widget, one that shows the horizontal resize cursor.
        const QPoint band = chat->window->mapFromGlobal(QPoint(frame.right() - 2, onScreen.center().y()));
        QVERIFY(chat->window->childAt(band) != bar);
        QCOMPARE(chat->window->childAt(band)->cursor().shape(), Qt::SizeHorCursor);

        // The pointer over it shows it.
        QTest::mouseMove(chat->window.get(), centre);
        // Polled, because the bar reaches full opacity only some time after the pointer arrives.
        QTRY_COMPARE(bar->opacity(), 1.0);
    }

    void panelHidesWhatLiesBehind() {
        PageWindow page(Qt::white, Qt::white);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QRect frame(700, 100, ScreenshotChatView::idealWidth, ScreenshotChatView::idealHeight);
        const std::unique_ptr<ChatWindow> chat = showChatWindow(frame);
        QVERIFY(chat);
        // The middle of the empty transcript: nothing but the panel between the eye and the page.
        const QRect probe(frame.x() + 150, frame.y() + 300, 200, 200);

        // The grab's result is dropped; the call only waits for the compositor to settle.
        settledGrab(probe);
        const QRgb overWhite = meanColour(probe);
        page.setColours(Qt::black, Qt::black);
        settledGrab(probe);
        const QRgb overBlack = meanColour(probe);
        qInfo() << "panel over white" << QColor(overWhite).name() << "over black" << QColor(overBlack).name();

        // Black text on a white page behind the panel is at most this far from its paper, far
        // below what an eye reads; white text on the panel stays crisp.
        QVERIFY2(contrast(overWhite, overBlack) <= 1.1,
                 qPrintable(QString::number(contrast(overWhite, overBlack))));
        // A ratio of 7 against white requires the panel's luminance to stay at or below 1.05/7 -
        // 0.05 = 0.1 over either page.
        QVERIFY(contrast(qRgb(255, 255, 255), overWhite) >= 7.0);
        QVERIFY(contrast(qRgb(255, 255, 255), overBlack) >= 7.0);
    }

    void picturesOverAWhitePage() {
        PageWindow page(Qt::white, Qt::black);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QRect frame(700, 100, ScreenshotChatView::idealWidth, ScreenshotChatView::idealHeight);
        const std::unique_ptr<ChatWindow> chat = showChatWindow(frame);
        QVERIFY(chat);
        ask(*chat, u"What does this chart show?"_s, u"resp_1"_s,
            u"## Quarterly revenue\nThe chart compares **four quarters**:\n- Q1 and Q2 grow steadily\n"
            u"- Q3 dips by `12%`\n\n> Q4 ends at a new high."_s);
        ask(*chat, u"And the year before?"_s, ScreenshotPromptError::streamingFailed(longError));
        // Gives the list time to lay out and scroll before the pictures are taken.
        QTest::qWait(400);

        const QString folder = QStringLiteral(WEXO_SCREENSHOT_DIR);
        QVERIFY(QDir().mkpath(folder));
        const QImage window = settledGrab(frame);
        QVERIFY(window.save(folder + u"/chat_window_white_page.png"_s));
        // The failed thread: its question and the error below it.
        const ChatThreadView* row = chat->view->messagesView()->rows().last();
        const MessageBubbleView* error = row->bubbles().last();
        // The last thread from its top down to 12 px below the error bubble. It is clipped to the
        // window's frame before grabbing.
        const QRect thread(row->mapToGlobal(QPoint()),
                           QSize(row->width(), error->y() + error->height() + 12));
        const QImage reply = settledGrab(thread.intersected(frame));
        QVERIFY(reply.save(folder + u"/error_reply.png"_s));
    }
};

QTEST_MAIN(ChatWindowLookTest)
#include "ChatWindowLookTest.moc"
