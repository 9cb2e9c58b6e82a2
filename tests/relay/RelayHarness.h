#pragma once

#include "RelayServer.h"
#include "TestSwitches.h"

#include <QBuffer>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <functional>
#include <memory>
#include <optional>

namespace wexo::test {

struct HttpResult {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QList<QNetworkReply::RawHeaderPair> headers;

    QJsonObject json() const;
    QByteArray header(const QByteArray& name) const;
};

// A RelayServer running in this process on a free loopback port, with a clock the test moves,
// its log in memory, the test build's collectors and fault switches, and a real HTTP client.
class RelayHarness {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Tokens {
        QString access;
        QString refresh;
    };

    explicit RelayHarness(relay::RelayServer::Options options = {});

    bool start();
    relay::RelayServer& server() { return *m_server; }
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;
    QNetworkAccessManager& network() { return m_network; }

    qint64 nowMs() const { return m_nowMs; }
    void advanceMs(qint64 ms) { m_nowMs += ms; }

    HttpResult get(const QString& pathAndQuery);
    HttpResult post(const QString& path, const QByteArray& body, const Headers& headers = {});
    QNetworkReply* startPost(const QString& path, const QByteArray& body, const Headers& headers = {});
    static HttpResult wait(QNetworkReply* reply, int timeoutMs = 10000);
    // Runs the event loop until the condition holds. Unlike QTest::qWaitFor it never sleeps,
    // so large transfers between client and server in this thread stay fast.
    static bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

    // The code on a fresh login page, or empty.
    QString loginCode();
    // A full sign-in: login page, code, exchange. Empty tokens when any step failed.
    Tokens signIn();
    static Headers bearer(const QString& token);

    // The user id of the other account tests run clients as, and the command line that runs a
    // command as that user; nothing where users cannot be switched (not root, no setpriv).
    static constexpr uint kOtherUser = 65534;
    static std::optional<QStringList> asOtherUser(const QStringList& command);
    // Runs the program to its end while serving events (the relay may be in this process) and
    // returns its standard output; empty when it did not end in time.
    static QByteArray output(const QString& program, const QStringList& arguments, int timeoutMs = 20000);

    // The JSON lines logged so far, optionally only those of one kind.
    QList<QJsonObject> logLines(const QString& kind = {}) const;

private:
    qint64 m_nowMs;
    QBuffer m_log;
    QNetworkAccessManager m_network;
    relay::TestSwitches m_switches{true};
    std::unique_ptr<relay::RelayServer> m_server;
};

} // namespace wexo::test
