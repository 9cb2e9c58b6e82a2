// Wexo's windows under a real window manager (openbox, on an X server of the test's own): the
// states the manager keeps, focus on clicks and on global shortcuts, the overlay's Escape, and the
// overlay's crop beside a panel that reserves screen space.

#include "../ui/X11Property.h"
#include "area_selection/ScreenSelectionManager.h"
#include "bar/BarWindowManager.h"
#include "capture/ScreenshotManager.h"
#include "chat_window/ChatWindowController.h"
#include "chat_window/GrowingTextEditor.h"
#include "chat_window/KeyableWindow.h"
#include "preferences/PreferencesWindowController.h"
#include "shortcuts/ShortcutRegistry.h"
#include "support/OverlayWait.h"
#include "support/ProcessHelpers.h"
#include "support/ScreenWindows.h"
#include "support/TestServices.h"

#include <QApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTimer>

using namespace wexo;
using namespace wexo::test;
using namespace Qt::StringLiterals;

namespace {

xcb_connection_t* qtConnection() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

quint32 rootWindow() {
    return xcb_setup_roots_iterator(xcb_get_setup(qtConnection())).data->root;
}

quint32 activeWindow() {
    const auto active = x11Property(rootWindow(), "_NET_ACTIVE_WINDOW");
    return active && !active->isEmpty() ? active->first() : 0;
}

bool hasStates(QWidget* window, std::initializer_list<const char*> names) {
    const auto states = x11Property(quint32(window->winId()), "_NET_WM_STATE");
    return states && std::all_of(names.begin(), names.end(),
                                 [&](const char* name) { return states->contains(x11Atom(name)); });
}

// Another program's window, focused the way a user focuses it: with a click.
class OtherProgram {
public:
    OtherProgram() {
        m_process.start(u"xmessage"_s, {u"-geometry"_s, u"400x150+300+300"_s, u"another program"_s});
    }
    ~OtherProgram() {
        m_process.kill();
        m_process.waitForFinished();
    }

    // Its window, once mapped and clicked into; 0 when that failed.
    quint32 focusWithClick() {
        // xdotool's search walks the whole window tree and gives up when a window in it goes away
        // meanwhile (BadWindow): searched again.
        QByteArray errors;
        for (int attempt = 0; attempt < 5 && m_window == 0; ++attempt) {
            QProcess search;
            search.start(u"xdotool"_s,
                         {u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--class"_s, u"Xmessage"_s});
            if (!search.waitForFinished(10000))
                return 0;
            m_window = QString::fromLatin1(search.readAllStandardOutput()).split(u'\n').first().toUInt();
            errors += search.readAllStandardError();
        }
        if (m_window == 0) {
            qWarning() << "no window of the other program:" << errors << m_process.readAllStandardError();
            return 0;
        }
        // A click that comes before the window manager has framed the window is lost: clicked again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            xdotool({u"mousemove"_s, u"--window"_s, QString::number(m_window), u"200"_s, u"20"_s, u"click"_s,
                     u"1"_s});
            if (QTest::qWaitFor([this] { return activeWindow() == m_window; }, 1000))
                return m_window;
        }
        return 0;
    }

private:
    QProcess m_process;
    quint32 m_window = 0;
};

// Whether another client could take the keyboard now, that is, nobody holds it.
bool keyboardIsFree() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const auto cookie =
        xcb_grab_keyboard(connection, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(connection, cookie, nullptr);
    const bool free = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
    xcb_disconnect(connection);
    return free;
}

// A panel of another client along the top of the screen, reserving its height (a dock window
// with a partial strut), as desktop panels do.
class Panel {
public:
    static constexpr int height = 48;

    explicit Panel(int width)
        : m_connection(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const uint32_t black = screen->black_pixel;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, uint16_t(width),
                          height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                          &black);
        const xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_WINDOW_TYPE"),
                            XCB_ATOM_ATOM, 32, 1, &dock);
        // left, right, top, bottom, then the start and end of each along its edge.
        const uint32_t strut[12] = {0, 0, height, 0, 0, 0, 0, 0, 0, uint32_t(width - 1), 0, 0};
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_STRUT_PARTIAL"),
                            XCB_ATOM_CARDINAL, 32, 12, strut);
        xcb_map_window(m_connection, m_window);
        xcb_flush(m_connection);
    }
    ~Panel() { xcb_disconnect(m_connection); }

private:
    xcb_atom_t atom(const char* name) {
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(m_connection,
                                  xcb_intern_atom(m_connection, 0, uint16_t(qstrlen(name)), name), nullptr),
            &std::free);
        return reply->atom;
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_window;
};

} // namespace

class WindowManagerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        test::appServices();
        QCOMPARE(QGuiApplication::platformName(), u"xcb"_s);
        QVERIFY2(x11Property(rootWindow(), "_NET_SUPPORTING_WM_CHECK"), "needs a running window manager");
        m_bar = test::appServices().barWindowManager().barWindow();
        m_bar->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_bar));
    }

    // The states as the window manager keeps them after mapping: out of taskbars and pagers, the
    // bar also above other windows, as a utility window.
    void windowManagerKeepsTheStates() {
        QTRY_VERIFY(hasStates(
            m_bar, {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"}));
        QCOMPARE(x11Property(quint32(m_bar->winId()), "_NET_WM_WINDOW_TYPE")->first(),
                 x11Atom("_NET_WM_WINDOW_TYPE_UTILITY"));

        test::appServices().chatWindowController().showWindow(m_bar);
        KeyableWindow* chat = test::appServices().chatWindowController().window();
        QVERIFY(QTest::qWaitForWindowExposed(chat));
        QTRY_VERIFY(hasStates(chat, {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}));
        chat->hide();

        test::appServices().preferencesWindowController().makeWindow(*m_bar);
        QWidget* preferences = test::appServices().preferencesWindowController().window();
        QVERIFY(preferences);
        QVERIFY(QTest::qWaitForWindowExposed(preferences));
        QTRY_VERIFY(hasStates(preferences, {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}));
        preferences->hide();
        // Shown again, the manager reads the states again.
        chat->show();
        QVERIFY(QTest::qWaitForWindowExposed(chat));
        QTRY_VERIFY(hasStates(chat, {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}));
        chat->hide();
    }

    void clickingTheBarLeavesTheFocusWhereItWas() {
        OtherProgram other;
        const quint32 otherWindow = other.focusWithClick();
        QVERIFY(otherWindow);
        // A click on the bar's background, between its buttons and its end.
        QVERIFY(xdotool({u"mousemove"_s, u"--window"_s, QString::number(m_bar->winId()),
                         QString::number(m_bar->width() / 2), u"1"_s, u"click"_s, u"1"_s}));
        QTest::qWait(500);
        QCOMPARE(activeWindow(), otherWindow);
        QVERIFY(!QApplication::activeWindow());
        // The click started no move that the window manager would still run, holding the keyboard.
        QVERIFY(keyboardIsFree());
    }

    // Pressed while another program has the focus, the chat shortcut's window takes it: the press's
    // time stamp reaches the window manager, whose focus-stealing prevention lets it through.
    void windowShownByAGlobalShortcutGetsTheFocus() {
        // The bar's shortcut manager holds the default bindings on the X server.
        ShortcutRegistry& registry = test::appServices().shortcutRegistry();
        QCOMPARE(registry.grabStatus(ShortcutName::showHideChatShortcut()), GrabStatus::Grabbed);
        registry.onKeyDown(ShortcutName::showHideChatShortcut(), this, [this] {
            QTimer::singleShot(0, this,
                               [this] { test::appServices().chatWindowController().showWindow(m_bar); });
        });

        OtherProgram other;
        QVERIFY(other.focusWithClick());
        QVERIFY(xdotool({u"key"_s, u"super+alt+c"_s}));
        QTRY_VERIFY(test::appServices().chatWindowController().window() &&
                    test::appServices().chatWindowController().window()->isVisible());
        KeyableWindow* chat = test::appServices().chatWindowController().window();
        QTRY_COMPARE(activeWindow(), quint32(chat->winId()));
        QTRY_COMPARE(QApplication::activeWindow(), chat);
        // Typing goes into the chat's input.
        auto* input = chat->findChild<GrowingTextEditor*>();
        QVERIFY(input);
        QTRY_VERIFY(input->hasFocus());
        QVERIFY(xdotool({u"type"_s, u"hello"_s}));
        QTRY_COMPARE(input->toPlainText(), u"hello"_s);
        input->clear();
        chat->hide();
    }

    void escapeCancelsTheOverlayWhileAnotherProgramHasTheFocus() {
        OtherProgram other;
        QVERIFY(other.focusWithClick());
        int completions = 0;
        ScreenSelectionManager::startSelection(QGuiApplication::primaryScreen(),
                                               [&](const QRectF&, const QImage&) { ++completions; });
        QPointer<ScreenSelectionOverlay> overlay = waitForOverlay();
        QVERIFY(overlay);
        QTRY_VERIFY(overlay->holdsKeyboard());
        QVERIFY(xdotool({u"key"_s, u"Escape"_s}));
        QTRY_VERIFY(!overlay);
        QVERIFY(!ScreenSelectionManager::overlayWindow());
        QCOMPARE(completions, 0);
    }

    // A panel reserves the top of the screen; the overlay still covers the whole screen, so the
    // dragged rectangle selects exactly the pixels under it.
    void cropEqualsTheBackgroundBesideAPanel() {
        QScreen* screen = QGuiApplication::primaryScreen();
        // The desktop's background: not managed, so the window manager leaves it where it is.
        QuadrantWindow background(screen, Qt::BypassWindowManagerHint);
        background.show();
        QVERIFY(QTest::qWaitForWindowExposed(&background));
        Panel panel(screen->geometry().width());
        QTRY_COMPARE(screen->availableGeometry().top(), Panel::height);
        const QSize size = screen->geometry().size();
        QImage picture(size, QImage::Format_RGB32);
        QPainter painter(&picture);
        paintQuadrants(painter, size);
        painter.end();

        std::optional<CaptureResult> stored;
        QRectF selected;
        ScreenSelectionManager::startSelection(screen, [&](const QRectF& area, const QImage& frame) {
            selected = area;
            ScreenshotManager::shared().captureAndStore(
                screen, area, [&](const CaptureResult& r) { stored = r; }, frame);
        });
        ScreenSelectionOverlay* overlay = waitForOverlay();
        QVERIFY(overlay);
        QCOMPARE(overlay->geometry(), screen->geometry());
        QTest::qWait(300); // a window manager that moves it would have done so by now
        QCOMPARE(overlay->geometry(), screen->geometry());

        const QPoint from(size.width() / 2 - 70, size.height() / 2 - 40);
        const QPoint to(size.width() / 2 + 50, size.height() / 2 + 30);
        const auto at = [](QPoint p) { return QStringList{QString::number(p.x()), QString::number(p.y())}; };
        QVERIFY(xdotool(QStringList{u"mousemove"_s} + at(from) +
                        QStringList{u"mousedown"_s, u"1"_s, u"mousemove"_s} + at((from + to) / 2) +
                        QStringList{u"mousemove"_s} + at(to) + QStringList{u"mouseup"_s, u"1"_s}));
        QTRY_VERIFY(stored);
        QCOMPARE(selected, QRectF(QPointF(from), QPointF(to)));
        QVERIFY(std::holds_alternative<QImage>(*stored));
        QCOMPARE(std::get<QImage>(*stored), picture.copy(QRect(from, to - QPoint(1, 1))));
    }

private:
    BarView* m_bar = nullptr;
};

QTEST_MAIN(WindowManagerTest)
#include "WindowManagerTest.moc"
