// The application with no relay answering: it starts the real `wexo-relay --service`, signs in at
// its portal and asks it the first question; where no relay can start, the onboarding window and
// the chat say what is wrong and the command that fixes it. On Qt's offscreen platform.

#include "AppTestSupport.h"

#include "app/AppServices.h"
#include "app/AppState.h"
#include "app/OnboardingWindowController.h"
#include "auth/AuthClient.h"
#include "auth/TokenStore.h"
#include "capture/ScreenshotManager.h"
#include "conversation/ChatGptClient.h"
#include "conversation/ScreenshotChatViewModel.h"
#include "core/BuildConfig.h"
#include "core/RelayConnection.h"
#include "support/RelayProcess.h"
#include "ui/RoundedButton.h"
#include "ui/Theme.h"

#include <QDesktopServices>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace wexo;
using namespace wexo::test;
using namespace Qt::StringLiterals;

namespace {

// The status of a GET (0: no HTTP answer) and its body.
std::pair<int, QByteArray> get(const QUrl& url) {
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(20000))
        return {0, {}};
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

std::unique_ptr<AppServices> servicesWith(RelayConnection::Options relay) {
    return std::make_unique<AppServices>(
        SessionKind::X11, std::make_unique<QSettings>(QStringLiteral("Wexo"), QStringLiteral("Wexo")),
        std::move(relay));
}

// Collects the processes a relay connection starts, for the test to stop.
void watchStarts(RelayConnection& relay, QList<qint64>& started) {
    QObject::connect(&relay, &RelayConnection::statusChanged, &relay, [&relay, &started] {
        if (relay.status() == RelayConnection::Status::Starting)
            started.append(relay.startedProcessId());
    });
}

// The onboarding window of state, shown, and its sign-in button pressed.
QWidget* pressSignIn(AppServices& services, AppState& state) {
    QWidget* window = services.onboardingWindowController().onboardingWindow(state);
    window->show();
    if (auto* signIn = window->findChild<RoundedButton*>(QStringLiteral("signInButton")))
        QTest::mouseClick(signIn, Qt::LeftButton);
    return window;
}

// The last reply of a chat, once its question has been answered or has failed.
std::optional<ChatMessage> answer(ScreenshotChatViewModel& chat, const QString& question) {
    chat.setMessageText(question);
    chat.sendMessage();
    if (!chat.isLoading() || !QTest::qWaitFor([&] { return !chat.isLoading(); }, 60000))
        return std::nullopt;
    return chat.messages().constLast().aiResponse;
}

} // namespace

class RelayStartTest : public QObject {
    Q_OBJECT

    TestPermission m_permission;

private slots:
    void initTestCase() {
        Theme::registerFonts();
        // A started relay asks no model server of this machine: it answers with its canned text.
        qputenv("WEXO_RELAY_LOCAL_PORTS", QByteArray::number(closedPort()));
    }

    // After each case's application is gone: its keyring thread writes what it was asked to
    // before it ends, so a sign-in it saved must be deleted only now, not to outlive the test.
    void cleanup() {
        deleteKeychainValue(AuthClient::accessTokenKey);
        deleteKeychainValue(AuthClient::refreshTokenKey);
    }

    void startsTheRelayWhenNoneAnswersAndSignsInThere() {
        const QUrl build = BuildConfig::relayUrl();
        if (build.scheme() != u"http")
            QSKIP("built without a relay on this machine");
        QVERIFY2(get(build).first == 0, "something answers at the build's relay address already");
        deleteKeychainValue(AuthClient::accessTokenKey);
        deleteKeychainValue(AuthClient::refreshTokenKey);

        auto services =
            servicesWith({RelayLocator(), {QStringLiteral(WEXO_RELAY)}, std::chrono::seconds(60)});
        RelayConnection& relay = services->relay();
        QList<qint64> started;
        watchStarts(relay, started);
        const StopsProcesses stopRelays([&started] { return started; });
        AppState state(*services, m_permission);
        UrlCatcher browser(build.scheme());
        QWidget* window = pressSignIn(*services, state);
        QTRY_COMPARE_WITH_TIMEOUT(browser.urls.size(), 1, 60000);
        QCOMPARE(started.size(), 1);
        QVERIFY(processRuns(started.first()));
        QCOMPARE(relay.status(), RelayConnection::Status::Answering);
        QVERIFY(!window->findChild<QLabel*>(QStringLiteral("relayNotice"))->isVisible());

        // The browser is sent to the started relay's portal, which hands out a sign-in code.
        const QUrl page = browser.urls.first();
        QCOMPARE(page.adjusted(QUrl::RemovePath | QUrl::RemoveQuery),
                 relay.relayUrl().adjusted(QUrl::RemovePath | QUrl::RemoveQuery));
        const auto [status, body] = get(page);
        QCOMPARE(status, 200);
        const QRegularExpressionMatch code =
            QRegularExpression(u"wexo://auth\\?code=([A-Za-z0-9_-]+)"_s).match(QString::fromUtf8(body));
        QVERIFY2(code.hasMatch(), body.constData());
        state.handleOpenUrl(u"wexo://auth?code="_s + code.captured(1));
        QTRY_VERIFY_WITH_TIMEOUT(state.isLoggedIn(), 20000);

        // The first question goes to the same relay and is answered.
        ScreenshotChatViewModel chat(std::make_shared<ChatGptClient>(services->session(), relay),
                                     services->screenshotManager().screenshotStore());
        const std::optional<ChatMessage> reply = answer(chat, u"What is on my screen?"_s);
        QVERIFY(reply);
        QVERIFY2(reply->content.kind() == Content::Kind::Text, qPrintable(reply->content.textValue()));
        QVERIFY(reply->responseId.has_value());
        QVERIFY(!reply->content.textValue().isEmpty());

        // The relay stops and comes back on another port, with the same state: the next question,
        // refused at the old address, finds it there.
        for (const qint64 pid : started)
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(!processRuns(started.first()), 20000);
        QTemporaryDir folder;
        RelayProcess moved(QStringLiteral(WEXO_RELAY), folder.path(),
                           qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/wexo"));
        const QUrl movedUrl = moved.waitForUrl();
        QVERIFY(!movedUrl.isEmpty() && movedUrl != relay.relayUrl());
        QVERIFY(publishRelay(RelayLocator::defaultRuntimeFile(), movedUrl.toString().toLatin1() + '\n'));
        const std::optional<ChatMessage> followUp = answer(chat, u"And now?"_s);
        QVERIFY(followUp);
        QVERIFY2(followUp->content.kind() == Content::Kind::Text, qPrintable(followUp->content.textValue()));
        QVERIFY(followUp->responseId.has_value());
        QCOMPARE(relay.relayUrl(), movedUrl);
        QCOMPARE(started.size(), 1);
    }

    void saysWhatIsWrongWhenNoRelayCanStart_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("words");
        // How long a started relay has to answer: long where it must be seen stopping, not
        // running out of time.
        QTest::addColumn<int>("timeoutSeconds");
        QTest::newRow("not installed")
            << u"/nonexistent/wexo-relay"_s
            << u"not installed. Install it again with:\nsudo apt install --reinstall wexo"_s << 60;
        QTest::newRow("exits at once") << u"/bin/false"_s
                                       << u"stopped as soon as it started. Run it in a terminal to see why:\n"
                                          "wexo-relay --service"_s
                                       << 60;
        QTest::newRow("never answers")
            << u"sleeps"_s << u"is not running. Start it with:\nsystemctl --user enable --now wexo-relay"_s
            << 2;
    }

    void saysWhatIsWrongWhenNoRelayCanStart() {
        QFETCH(QString, program);
        QFETCH(QString, words);
        QFETCH(int, timeoutSeconds);
        QTemporaryDir folder;
        if (program == u"sleeps") {
            // Runs, but never listens.
            program = folder.filePath(u"wexo-relay"_s);
            QFile script(program);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nexec sleep 600\n");
            script.close();
            QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner));
        }
        QUrl nowhere(u"http://127.0.0.1/"_s);
        nowhere.setPort(closedPort());
        auto services =
            servicesWith({RelayLocator(nowhere, nowhere), {program}, std::chrono::seconds(timeoutSeconds)});
        RelayConnection& relay = services->relay();
        QList<qint64> started;
        watchStarts(relay, started);
        const StopsProcesses stopRelays([&started] { return started; });
        AppState state(*services, m_permission);
        QSignalSpy problemChanged(&state, &AppState::relayProblemChanged);
        UrlCatcher browser(u"http"_s);

        QWidget* window = pressSignIn(*services, state);
        auto* notice = window->findChild<QLabel*>(QStringLiteral("relayNotice"));
        QVERIFY(notice);
        QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), 60000);
        QVERIFY2(notice->text().startsWith(u"Wexo's relay "_s), qPrintable(notice->text()));
        QVERIFY2(notice->text().endsWith(words), qPrintable(notice->text()));
        QCOMPARE(state.relayProblem(), notice->text());
        QVERIFY(!problemChanged.isEmpty());
        // No browser is sent to a refused connection.
        QVERIFY(browser.urls.isEmpty());

        // The chat gives the same words instead of a network error.
        ScreenshotChatViewModel chat(std::make_shared<ChatGptClient>(services->session(), relay),
                                     services->screenshotManager().screenshotStore());
        const std::optional<ChatMessage> reply = answer(chat, u"What is on my screen?"_s);
        QVERIFY(reply);
        QCOMPARE(reply->content.kind(), Content::Kind::Error);
        QVERIFY2(reply->content.textValue().endsWith(words), qPrintable(reply->content.textValue()));
    }
};

QTEST_MAIN(RelayStartTest)
#include "RelayStartTest.moc"
