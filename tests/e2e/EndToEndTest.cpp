// Wexo end to end: this process runs the application as main() does, against the real
// wexo-relay in a process of its own; the sign-in callback comes through a second `wexo URL`
// process and the global shortcuts and the area drag through the X server (xdotool).

#include "app/AppState.h"
#include "app/OnboardingWindowController.h"
#include "app/SingleInstance.h"
#include "app/WexoApp.h"
#include "area_selection/ScreenSelectionManager.h"
#include "auth/AuthClient.h"
#include "auth/TokenStore.h"
#include "bar/BarWindowManager.h"
#include "chat_window/ChatWindowController.h"
#include "chat_window/KeyableWindow.h"
#include "core/AnalyticsClient.h"
#include "core/BuildConfig.h"
#include "preferences/PreferencesWindowController.h"
#include "preferences/PreferencesWindowManager.h"
#include "support/ProcessHelpers.h"
#include "ui/RoundedButton.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

using namespace wexo;
using wexo::test::xdotool;

namespace {

// Every Qt log message of the application, to look for secrets in.
QStringList& loggedMessages() {
    static QStringList messages;
    return messages;
}
QtMessageHandler defaultHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    loggedMessages().append(message);
    defaultHandler(type, context, message);
}

bool visible(QWidget* window) {
    return window && window->isVisible();
}

} // namespace

// Takes the pages the application opens in the browser.
class Browser : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.append(url); }
};

class EndToEndTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_relay;
    QFile m_stdout;
    int m_savedStdout = -1;
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<WexoApp> m_app;
    QStringList m_secrets;
    QString m_firstResponseId;

    QString statePath(const QString& name) const { return m_dir.filePath(QStringLiteral("state/") + name); }

    QList<QJsonObject> logLines(const QString& kind) const {
        QFile log(m_dir.filePath(QStringLiteral("relay.log")));
        QList<QJsonObject> lines;
        if (!log.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray& line : log.readAll().split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.value(QStringLiteral("kind")).toString() == kind)
                lines.append(object);
        }
        return lines;
    }

    QList<QJsonObject> tracked(const QString& event) const {
        QList<QJsonObject> properties;
        for (const QJsonObject& line : logLines(QStringLiteral("analytics"))) {
            const QJsonObject item = line.value(QStringLiteral("item")).toObject();
            if (item.value(QStringLiteral("event")).toString() == event)
                properties.append(item.value(QStringLiteral("properties")).toObject());
        }
        return properties;
    }

    // Types a question into the chat window, which has the keyboard focus, and sends it.
    void ask(const QString& question) {
        QWidget* chat = m_app->services().chatWindowController().window();
        QVERIFY(visible(chat));
        QVERIFY(xdotool({QStringLiteral("windowfocus"), QString::number(chat->winId())}));
        QTRY_VERIFY(chat->isActiveWindow());
        QTest::qWait(300); // the input takes the focus shortly after the window appears
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), question}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    }

    // The relay's n-th request once its answer has been streamed to the end.
    QJsonObject answeredRequest(int n) {
        QJsonObject request;
        [&] { QTRY_COMPARE_WITH_TIMEOUT(logLines(QStringLiteral("relay")).size(), n, 20000); }();
        request = logLines(QStringLiteral("relay")).value(n - 1);
        const QString id = request.value(QStringLiteral("responseId")).toString();
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(
                QFile::exists(statePath(QStringLiteral("conversations/%1.json").arg(id))), 20000);
        }();
        return request;
    }

private slots:
    void initTestCase() {
        // The application talks to the addresses it was built with: only the dev preset's point at
        // wexo-relay on this machine.
        const QUrl relay(QStringLiteral("http://127.0.0.1:8377"));
        if (BuildConfig::relayUrl().adjusted(QUrl::RemovePath) != relay ||
            BuildConfig::portalUrl().adjusted(QUrl::RemovePath) != relay)
            QSKIP("built without the dev preset's addresses (wexo-relay on 127.0.0.1:8377)");
        QVERIFY(m_dir.isValid());
        deleteKeychainValue(AuthClient::accessTokenKey);
        deleteKeychainValue(AuthClient::refreshTokenKey);

        m_relay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Dies with the test, so a crashed run never leaves port 8377 taken for the next one.
        m_relay.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_relay.start(QStringLiteral(WEXO_RELAY),
                      {QStringLiteral("--port"), QStringLiteral("8377"), QStringLiteral("--state"),
                       statePath({}), QStringLiteral("--log"), m_dir.filePath(QStringLiteral("relay.log"))});
        QVERIFY2(m_relay.waitForReadyRead(10000), "wexo-relay did not start: is port 8377 taken?");
        QVERIFY(m_relay.readLine().startsWith("listening on http://127.0.0.1:8377"));

        // From here on standard output holds only what the application writes.
        m_stdout.setFileName(m_dir.filePath(QStringLiteral("stdout")));
        QVERIFY(m_stdout.open(QIODevice::ReadWrite));
        std::fflush(stdout);
        m_savedStdout = dup(STDOUT_FILENO);
        dup2(m_stdout.handle(), STDOUT_FILENO);
        QLoggingCategory::setFilterRules(QStringLiteral("wexo.*=true"));
        defaultHandler = qInstallMessageHandler(recordMessage);

        m_instance = std::make_unique<SingleInstance>(SingleInstance::runtimeFolder());
        QVERIFY(m_instance->becomePrimary());
        m_app = std::make_unique<WexoApp>(SessionKind::X11);
        connect(m_instance.get(), &SingleInstance::urlReceived, m_app.get(), &WexoApp::openUrl);
        m_app->start();
        QTRY_VERIFY(visible(m_app->services().onboardingWindowController().window()));
    }

    void signInThroughThePortalAndASecondProcess() {
        Browser browser;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
        auto* signIn = m_app->services().onboardingWindowController().window()->findChild<RoundedButton*>(
            QStringLiteral("signInButton"));
        QVERIFY(signIn);
        QTest::mouseClick(signIn, Qt::LeftButton);
        QTRY_COMPARE(browser.urls.size(), 1); // once the keyring has answered
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));

        QNetworkAccessManager network;
        QNetworkReply* reply = network.get(QNetworkRequest(browser.urls.first()));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        const QString page = QString::fromUtf8(reply->readAll());
        reply->deleteLater();
        const QRegularExpressionMatch link =
            QRegularExpression(QStringLiteral("wexo://auth\\?code=[A-Za-z0-9_-]+")).match(page);
        QVERIFY2(link.hasMatch(), qPrintable(page));

        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second.start(QStringLiteral(WEXO_EXECUTABLE), {link.captured()});
        // This process answers from its event loop: wait without blocking it.
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(second.readAllStandardOutput().isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(visible(m_app->services().barWindowManager().window()), 10000);
        QVERIFY(!visible(m_app->services().onboardingWindowController().window()));
        m_secrets = {readKeychainValue(AuthClient::accessTokenKey).value_or(QString()),
                     readKeychainValue(AuthClient::refreshTokenKey).value_or(QString())};
        QVERIFY(!m_secrets.contains(QString()));
    }

    void askAboutAScreenCapturedByTheShortcut() {
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("super+shift+s")}));
        QTRY_VERIFY_WITH_TIMEOUT(visible(m_app->services().chatWindowController().window()), 10000);
        ask(QStringLiteral("What is on my screen?"));
        const QJsonObject request = answeredRequest(1);
        QCOMPARE(request.value(QStringLiteral("prompt")).toString(), QStringLiteral("What is on my screen?"));
        const QJsonObject image = request.value(QStringLiteral("image")).toObject();
        const QSize screenSize = QGuiApplication::primaryScreen()->size();
        QCOMPARE(image.value(QStringLiteral("width")).toInt(), screenSize.width());
        QCOMPARE(image.value(QStringLiteral("height")).toInt(), screenSize.height());
        QVERIFY(!request.contains(QStringLiteral("previousResponseId")));
        m_firstResponseId = request.value(QStringLiteral("responseId")).toString();
    }

    void aFollowUpContinuesTheConversationWithoutAnImage() {
        ask(QStringLiteral("And what next?"));
        const QJsonObject request = answeredRequest(2);
        QCOMPARE(request.value(QStringLiteral("prompt")).toString(), QStringLiteral("And what next?"));
        QCOMPARE(request.value(QStringLiteral("previousResponseId")).toString(), m_firstResponseId);
        QVERIFY(!request.contains(QStringLiteral("image")));
    }

    void askAboutAnAreaDraggedOut() {
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("super+shift+a")}));
        QTRY_VERIFY_WITH_TIMEOUT(visible(ScreenSelectionManager::overlayWindow()), 10000);
        QVERIFY(QTest::qWaitForWindowExposed(ScreenSelectionManager::overlayWindow()));
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("200"),
                         QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                         QStringLiteral("500"), QStringLiteral("300"), QStringLiteral("mousemove"),
                         QStringLiteral("940"), QStringLiteral("560"), QStringLiteral("mouseup"),
                         QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(!ScreenSelectionManager::overlayWindow(), 10000);
        ask(QStringLiteral("What is in this part?"));
        const QJsonObject image = answeredRequest(3).value(QStringLiteral("image")).toObject();
        QCOMPARE(image.value(QStringLiteral("width")).toInt(), 640);
        QCOMPARE(image.value(QStringLiteral("height")).toInt(), 360);
    }

    void signOutFromThePreferencesReturnsToTheOnboarding() {
        m_app->services().preferencesWindowManager().togglePreferencesWindow(); // the bar's more button
        QWidget* preferences = m_app->services().preferencesWindowController().window();
        QTRY_VERIFY(visible(preferences));
        RoundedButton* logout = nullptr;
        for (auto* button : preferences->findChildren<RoundedButton*>())
            if (button->text() == QLatin1String("Logout"))
                logout = button;
        QVERIFY(logout);
        QTest::mouseClick(logout, Qt::LeftButton);
        QTRY_VERIFY(visible(m_app->services().onboardingWindowController().window()));
        QVERIFY(!visible(m_app->services().barWindowManager().window()));
        QVERIFY(!visible(m_app->services().chatWindowController().window()));
        QVERIFY(!visible(preferences));
        QVERIFY(!readKeychainValue(AuthClient::accessTokenKey));
    }

    void theCollectorReceivedTheUsageEvents() {
        AnalyticsClient::shared().flush();
        QTRY_COMPARE_WITH_TIMEOUT(tracked(QStringLiteral("User Logged Out")).size(), 1, 10000);
        const QString version = BuildConfig::version();
        const auto has = [&](const QString& event, const QJsonObject& properties) {
            for (QJsonObject sent : tracked(event)) {
                if (sent.take(QStringLiteral("platform")) != QStringLiteral("Linux") ||
                    sent.take(QStringLiteral("app_version")) != version)
                    return false;
                bool matches = true;
                for (auto it = properties.begin(); it != properties.end(); ++it)
                    matches = matches && sent.value(it.key()) == it.value();
                if (matches)
                    return true;
            }
            return false;
        };
        QVERIFY(has(QStringLiteral("App Launched"), {}));
        QVERIFY(has(QStringLiteral("User Logged In"), {{QStringLiteral("method"), QStringLiteral("oauth")}}));
        QVERIFY(has(QStringLiteral("Keyboard Shortcut Used"),
                    {{QStringLiteral("shortcut"), QStringLiteral("screenShortcut")}}));
        QVERIFY(has(QStringLiteral("Keyboard Shortcut Used"),
                    {{QStringLiteral("shortcut"), QStringLiteral("areaShortcut")}}));
        QVERIFY(has(
            QStringLiteral("Screenshot Captured"),
            {{QStringLiteral("type"), QStringLiteral("full_screen")}, {QStringLiteral("has_area"), false}}));
        QVERIFY(has(QStringLiteral("Screenshot Captured"),
                    {{QStringLiteral("type"), QStringLiteral("area")}, {QStringLiteral("has_area"), true}}));
        QCOMPARE(tracked(QStringLiteral("Screenshot Saved")).size(), 2);
        QVERIFY(has(QStringLiteral("Message Sent"),
                    {{QStringLiteral("has_screenshot"), true}, {QStringLiteral("message_length"), 21}}));
        // The store still holds the processed screenshot: it counts, though it is not sent again.
        QVERIFY(has(QStringLiteral("Message Sent"),
                    {{QStringLiteral("has_screenshot"), true}, {QStringLiteral("message_length"), 14}}));
        QVERIFY(has(QStringLiteral("Chat Window Opened"), {}));
        const QList<QJsonObject> responses = tracked(QStringLiteral("AI Response Received"));
        QCOMPARE(responses.size(), 3);
        for (const QJsonObject& response : responses) {
            QVERIFY(response.value(QStringLiteral("response_length")).toInt() > 0);
            QVERIFY(response.value(QStringLiteral("streaming_duration")).isDouble());
        }
        QVERIFY(has(QStringLiteral("User Logged Out"), {}));
    }

    void theOutputHoldsOnlyShortcutLinesAndNoToken() {
        std::fflush(stdout);
        m_stdout.seek(0);
        const QString output = QString::fromUtf8(m_stdout.readAll());
        QCOMPARE(output,
                 QStringLiteral("🎯 Screenshot shortcut triggered\n🎯 Area screenshot shortcut triggered\n"));
        const QString messages = loggedMessages().join(u'\n');
        QVERIFY(!messages.isEmpty());
        for (const QString& secret : std::as_const(m_secrets)) {
            QVERIFY(!output.contains(secret));
            QVERIFY(!messages.contains(secret));
        }
    }

    void cleanupTestCase() {
        if (m_savedStdout >= 0) {
            std::fflush(stdout);
            dup2(m_savedStdout, STDOUT_FILENO);
            close(m_savedStdout);
        }
        m_relay.terminate();
        m_relay.waitForFinished(5000);
        deleteKeychainValue(AuthClient::accessTokenKey);
        deleteKeychainValue(AuthClient::refreshTokenKey);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Wexo"));
    QApplication::setOrganizationName(QStringLiteral("Wexo"));
    EndToEndTest test;
    // The test's own report goes to standard error: standard output is the application's.
    QStringList arguments = QCoreApplication::arguments();
    arguments << QStringLiteral("-o") << QStringLiteral("/dev/stderr,txt");
    return QTest::qExec(&test, arguments);
}

#include "EndToEndTest.moc"
