#include "RelayHarness.h"

#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <unistd.h>

namespace wexo::test {

QJsonObject HttpResult::json() const {
    return QJsonDocument::fromJson(body).object();
}

QByteArray HttpResult::header(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

RelayHarness::RelayHarness(relay::RelayServer::Options options)
    : m_nowMs(QDateTime::currentMSecsSinceEpoch() / 1000 * 1000) // a whole second, so expiries are exact
{
    m_log.open(QIODevice::ReadWrite);
    options.port = 0;
    options.log = &m_log;
    options.clock = [this] { return m_nowMs; };
    m_server = std::make_unique<relay::RelayServer>(options);
    m_switches.install(*m_server);
}

bool RelayHarness::start() {
    QString error;
    const bool started = m_server->start(&error);
    if (!started)
        qWarning() << "wexo-relay did not start:" << error;
    return started;
}

QUrl RelayHarness::url(const QString& pathAndQuery) const {
    return QUrl(m_server->url().toString() + pathAndQuery);
}

bool RelayHarness::waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

HttpResult RelayHarness::wait(QNetworkReply* reply, int timeoutMs) {
    HttpResult result;
    if (!waitUntil([reply] { return reply->isFinished(); }, timeoutMs)) {
        reply->abort();
        result.error = QNetworkReply::TimeoutError;
        reply->deleteLater();
        return result;
    }
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.error = reply->error();
    result.headers = reply->rawHeaderPairs();
    reply->deleteLater();
    return result;
}

HttpResult RelayHarness::get(const QString& pathAndQuery) {
    return wait(m_network.get(QNetworkRequest(url(pathAndQuery))));
}

QNetworkReply* RelayHarness::startPost(const QString& path, const QByteArray& body, const Headers& headers) {
    QNetworkRequest request(url(path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    for (const auto& h : headers)
        request.setRawHeader(h.first, h.second);
    return m_network.post(request, body);
}

HttpResult RelayHarness::post(const QString& path, const QByteArray& body, const Headers& headers) {
    return wait(startPost(path, body, headers));
}

QString RelayHarness::loginCode() {
    const HttpResult page = get(QStringLiteral("/login?callbackUrl=wexo://auth"));
    const auto match = QRegularExpression(QStringLiteral(R"re(href="wexo://auth\?code=([A-Za-z0-9_-]+)")re"))
                           .match(QString::fromUtf8(page.body));
    return page.status == 200 && match.hasMatch() ? match.captured(1) : QString();
}

RelayHarness::Tokens RelayHarness::signIn() {
    const QString code = loginCode();
    if (code.isEmpty())
        return {};
    const QJsonObject tokens = post(QStringLiteral("/api/auth/exchange"),
                                    QJsonDocument(QJsonObject{{QStringLiteral("code"), code}}).toJson())
                                   .json();
    return {tokens.value(QStringLiteral("access_token")).toString(),
            tokens.value(QStringLiteral("refresh_token")).toString()};
}

RelayHarness::Headers RelayHarness::bearer(const QString& token) {
    return {{"Authorization", "Bearer " + token.toLatin1()}};
}

std::optional<QStringList> RelayHarness::asOtherUser(const QStringList& command) {
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (geteuid() != 0 || setpriv.isEmpty())
        return std::nullopt;
    const QString id = QString::number(kOtherUser);
    return QStringList{setpriv, QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
                       QStringLiteral("--clear-groups")} +
           command;
}

QByteArray RelayHarness::output(const QString& program, const QStringList& arguments, int timeoutMs) {
    QProcess process;
    process.start(program, arguments);
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return process.readAllStandardOutput();
}

QList<QJsonObject> RelayHarness::logLines(const QString& kind) const {
    QList<QJsonObject> lines;
    for (const QByteArray& line : m_log.data().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (kind.isEmpty() || object.value(QStringLiteral("kind")).toString() == kind)
            lines.append(object);
    }
    return lines;
}

} // namespace wexo::test
