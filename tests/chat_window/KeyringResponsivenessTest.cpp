#include "auth/AuthClient.h"
#include "auth/KeyringQueue.h"
#include "auth/SessionService.h"
#include "capture/ScreenshotStore.h"
#include "chat_window/ChatWindowController.h"
#include "chat_window/ChatWindowManager.h"
#include "chat_window/KeyableWindow.h"
#include "conversation/ChatGptClient.h"
#include "conversation/ScreenshotChatViewModel.h"
#include "core/AnalyticsManager.h"
#include "core/AppNotifications.h"
#include "support/ScriptedHttpServer.h"
#include "support/SecretServiceStandIn.h"
#include "ui/Theme.h"
#include "ui/X11WindowHints.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace wexo;
using namespace Qt::StringLiterals;
using Server = wexo::test::ScriptedHttpServer;

namespace {

// Every call of the slow keyring takes 2 s, and one reading of a token is several calls.
constexpr int keyringTimeoutMs = 60000;
// Half a keyring call: any call made on the main thread shows, while a loaded machine's scheduling
// (the sanitizer suite runs beside other tests) does not. The longest stall is printed per case.
constexpr qint64 stallBoundMs = 1000;

QString tokenWith(const QJsonObject& claims) {
    const QByteArray payload = QJsonDocument(claims).toJson(QJsonDocument::Compact);
    return u"eyJhbGciOiJIUzI1NiJ9."_s +
           QString::fromLatin1(
               payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           u".c2ln"_s;
}

// Expires in the year 2100.
QString validToken(const QString& name) {
    return tokenWith({{u"sub"_s, u"user-1"_s}, {u"name"_s, name}, {u"exp"_s, 4102444800.0}});
}

QString expiredToken() {
    return tokenWith({{u"sub"_s, u"user-1"_s}, {u"exp"_s, double(QDateTime::currentSecsSinceEpoch() - 10)}});
}

QByteArray line(const QJsonObject& event) {
    return QJsonDocument(event).toJson(QJsonDocument::Compact);
}

Server::Response answer(const QString& id) {
    return Server::Response::lines({line({{u"type"_s, u"response.output_text.delta"_s},
                                          {u"sequence_number"_s, 1},
                                          {u"delta"_s, u"Hello"_s}}),
                                    line({{u"type"_s, u"response.completed"_s},
                                          {u"sequence_number"_s, 2},
                                          {u"response"_s, QJsonObject{{u"id"_s, id}}}})});
}

// The longest time the main thread went without running its event loop, measured with a
// timer that fires every 2 ms.
class StallWatch : public QObject {
public:
    StallWatch() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }

    void restart() {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }

    qint64 longestMs() {
        tick();
        return m_longest;
    }

private:
    void tick() {
        const qint64 now = m_clock.elapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// What the questions asked here delivered.
struct Outcomes {
    QStringList texts;
    int count = 0;
};

} // namespace

// Signs in, asks questions and toggles the chat window while every keyring call is slow, and
// checks that the main thread keeps running its event loop. The cases build on each other.
class KeyringResponsivenessTest : public QObject {
    Q_OBJECT

public:
    explicit KeyringResponsivenessTest(test::SecretServiceStandIn* slowService)
        : m_slowService(slowService) {}

private:
    test::SecretServiceStandIn* m_slowService;
    Server m_portal;
    Server m_relay;
    std::unique_ptr<SessionService> m_session;
    std::shared_ptr<ChatGptClient> m_client;
    X11WindowHints m_hints;
    std::unique_ptr<ChatWindowController> m_controller;
    std::unique_ptr<ChatWindowManager> m_manager;
    QWidget m_anchor{nullptr, Qt::FramelessWindowHint};
    StallWatch m_watch;
    qint64 m_longestOverall = 0;

    KeyableWindow* window() const { return m_controller->window(); }

    void ask(Outcomes& outcomes, const QString& question) {
        m_client->sendPrompt(
            question, std::nullopt, std::nullopt, [](const QString&) {},
            [&outcomes](const PromptOutcome& outcome) {
                ++outcomes.count;
                outcomes.texts.append(std::holds_alternative<QString>(outcome)
                                          ? std::get<QString>(outcome)
                                          : std::get<ScreenshotPromptError>(outcome).errorDescription());
            });
    }

    // The stand-in's calls that read the access token's secret since last asked; none counted
    // against the real keyring.
    std::optional<qsizetype> accessTokenReadings() {
        if (!m_slowService)
            return std::nullopt;
        return m_slowService->takeCalls().count(u"GetSecret account=accessToken"_s);
    }

    // Records the longest stall since the watch started and fails beyond the bound.
    void checkStalls() {
        const qint64 longest = m_watch.longestMs();
        m_longestOverall = std::max(m_longestOverall, longest);
        qInfo("longest main-thread stall: %lld ms", longest);
        QVERIFY2(longest <= stallBoundMs, qPrintable(u"the main thread stalled for %1 ms"_s.arg(longest)));
    }

private slots:
    void initTestCase() {
        Theme::registerFonts();
        QVERIFY(m_portal.listen());
        QVERIFY(m_relay.listen());
        m_session = std::make_unique<SessionService>(m_portal.url());
        m_client = std::make_shared<ChatGptClient>(*m_session, m_relay.url());
        m_controller = std::make_unique<ChatWindowController>(
            m_hints, std::make_unique<ScreenshotChatViewModel>(m_client, ScreenshotStore::shared()));
        m_manager = std::make_unique<ChatWindowManager>(*m_controller, *m_session, AnalyticsManager::shared(),
                                                        AppNotifications::shared());
        m_manager->setAnchorProvider([this] { return &m_anchor; });
        // The window is made before the watch starts: making it is not the keyring's cost.
        m_anchor.setGeometry(1500, 1000, 300, 60);
        m_anchor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_anchor));
        m_controller->showWindow(&m_anchor);
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        window()->hide();

        m_watch.restart();
        QTRY_VERIFY_WITH_TIMEOUT(m_session->isLoaded(), keyringTimeoutMs);
        QVERIFY(!m_session->isSignedIn());
        checkStalls();
    }

    void init() { m_watch.restart(); }

    void cleanup() { checkStalls(); }

    void cleanupTestCase() {
        qInfo("longest main-thread stall in all cases (%s): %lld ms",
              m_slowService ? "slow stand-in" : "session keyring", m_longestOverall);
        AuthClient(m_portal.url()).signOut();
        QObject context;
        bool drained = false;
        KeyringQueue::read(AuthClient::accessTokenKey, &context, [&](const auto&) { drained = true; });
        QTRY_VERIFY_WITH_TIMEOUT(drained, keyringTimeoutMs);
    }

    void signingInAtThePortalSignsTheSessionIn() {
        m_portal.enqueue(
            Server::Response::json(QJsonDocument(QJsonObject{{u"access_token"_s, validToken(u"first"_s)},
                                                             {u"refresh_token"_s, u"refresh-1"_s}})
                                       .toJson(QJsonDocument::Compact)));
        AuthClient(m_portal.url()).exchangeCode(u"code-1"_s);
        QTRY_VERIFY_WITH_TIMEOUT(m_session->isSignedIn(), keyringTimeoutMs);
        QCOMPARE(m_session->userId(), u"user-1"_s);
    }

    // The session read the token when the sign-in was announced: the questions read no keyring.
    void questionsCarryTheTokenReadAtSignIn() {
        accessTokenReadings();
        m_relay.enqueue(answer(u"resp-1"_s));
        m_relay.enqueue(answer(u"resp-2"_s));
        Outcomes outcomes;
        ask(outcomes, u"first question"_s);
        ask(outcomes, u"second question"_s);
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.count, 2, keyringTimeoutMs);
        QCOMPARE(outcomes.texts, (QStringList{u"resp-1"_s, u"resp-2"_s}));
        QCOMPARE(m_relay.requests().size(), 2);
        for (const Server::Request& request : m_relay.requests())
            QCOMPARE(request.header("Authorization"), "Bearer " + validToken(u"first"_s).toUtf8());
        if (const std::optional<qsizetype> readings = accessTokenReadings())
            QCOMPARE(*readings, 0);
    }

    void theChatWindowTogglesWhileTheKeyringIsBusy() {
        // A write asked of the keyring: the question reads the token again, after the write.
        KeyringQueue::save(validToken(u"first"_s), AuthClient::accessTokenKey);
        accessTokenReadings();
        m_relay.enqueue(answer(u"resp-3"_s));
        Outcomes outcomes;
        ask(outcomes, u"asked while toggling"_s);
        QTest::qWait(100); // the question now waits for the keyring
        for (const bool visible : {true, false, true}) {
            m_manager->toggleChatWindow();
            QCOMPARE(window()->isVisible(), visible);
            QTest::qWait(100);
        }
        if (m_slowService)
            QCOMPARE(outcomes.count, 0); // still waiting: the toggles did not wait for it
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.texts, QStringList{u"resp-3"_s}, keyringTimeoutMs);
        if (const std::optional<qsizetype> readings = accessTokenReadings())
            QCOMPARE(*readings, 1);
    }

    void anExpiredTokenIsRefreshedOnceForEveryQuestion() {
        const qsizetype portalRequests = m_portal.requests().size();
        const qsizetype relayRequests = m_relay.requests().size();
        KeyringQueue::save(expiredToken(), AuthClient::accessTokenKey);
        m_portal.enqueue(
            Server::Response::json(QJsonDocument(QJsonObject{{u"access_token"_s, validToken(u"refreshed"_s)}})
                                       .toJson(QJsonDocument::Compact)));
        m_relay.enqueue(answer(u"resp-4"_s));
        m_relay.enqueue(answer(u"resp-5"_s));
        Outcomes outcomes;
        ask(outcomes, u"first after expiry"_s);
        ask(outcomes, u"second after expiry"_s);
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.count, 2, keyringTimeoutMs);
        QCOMPARE(outcomes.texts, (QStringList{u"resp-4"_s, u"resp-5"_s}));
        QCOMPARE(m_portal.requests().size(), portalRequests + 1);
        QCOMPARE(m_portal.requests().last().path, "/api/auth/refresh");
        QCOMPARE(m_relay.requests().size(), relayRequests + 2);
        for (qsizetype i = relayRequests; i < m_relay.requests().size(); ++i)
            QCOMPARE(m_relay.requests().at(i).header("Authorization"),
                     "Bearer " + validToken(u"refreshed"_s).toUtf8());
    }

    void signingOutEndsTheTogglesAndTheQuestions() {
        window()->hide();
        AuthClient(m_portal.url()).signOut();
        AppNotifications::shared().postAuthStatusChanged();
        QTRY_VERIFY_WITH_TIMEOUT(!m_session->isSignedIn(), keyringTimeoutMs);
        m_manager->toggleChatWindow();
        QVERIFY(!window()->isVisible());
        Outcomes outcomes;
        ask(outcomes, u"signed out"_s);
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.count, 1, keyringTimeoutMs);
        QCOMPARE(outcomes.texts, QStringList{ScreenshotPromptError::missingAPIKey().errorDescription()});
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Against the session's own keyring when asked to, for comparison; else the slow stand-in.
    std::unique_ptr<test::SecretServiceStandIn> slowService;
    if (qEnvironmentVariable("WEXO_TEST_KEYRING") != u"session") {
        slowService = std::make_unique<test::SecretServiceStandIn>();
        if (!slowService->start({u"--delay-ms"_s, u"2000"_s})) {
            qCritical("the slow Secret Service did not start");
            return 1;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", slowService->address().toUtf8());
    }
    KeyringResponsivenessTest test(slowService.get());
    return QTest::qExec(&test, argc, argv);
}

#include "KeyringResponsivenessTest.moc"
