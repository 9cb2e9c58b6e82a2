// Sign-in callback URLs: the input is the URL text handed to the application. The portal is a
// loopback server. Oracles: a URL starts an exchange only when its text has the scheme "wexo"
// and the host "auth" exactly and a first "code" item with a value, and the code exchanged is
// that value, percent-decoded; a plain well-formed callback always starts one.

#include "FuzzCheck.h"
#include "WaitUntil.h"
#include "auth/AuthClient.h"
#include "core/NetworkAccess.h"
#include "support/ScriptedHttpServer.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>

#include <cctype>
#include <cstdint>
#include <memory>

using namespace wexo;
using namespace Qt::StringLiterals;
using Server = wexo::test::ScriptedHttpServer;

namespace {

// Requests kept by one server before a fresh one takes over, so long runs stay small.
constexpr qsizetype requestsPerServer = 1000;

std::unique_ptr<Server> portal;

QByteArray percentDecoded(QByteArrayView text) {
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            bytes.append(char(text.sliced(i + 1, 2).toByteArray().toInt(nullptr, 16)));
            i += 2;
        } else {
            bytes.append(text[i]);
        }
    }
    return bytes;
}

// The first "code" item's decoded value when the text is a sign-in callback: scheme "wexo" and
// host "auth" as written (after any user info, before any port), a query, and an item named
// "code" with "=".
std::optional<QString> callbackCode(const QString& url) {
    if (!url.startsWith(u"wexo://"))
        return std::nullopt;
    const qsizetype authorityStart = 7;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < url.size() && !QStringView(u"/?#").contains(url[authorityEnd]))
        ++authorityEnd;
    QStringView host = QStringView(url).sliced(authorityStart, authorityEnd - authorityStart);
    host = host.sliced(host.lastIndexOf(u'@') + 1);
    if (const qsizetype colon = host.indexOf(u':'); colon >= 0)
        host = host.first(colon);
    if (host != u"auth")
        return std::nullopt;
    const qsizetype question = url.indexOf(u'?', authorityEnd);
    if (question < 0)
        return std::nullopt;
    const qsizetype hash = url.indexOf(u'#', question);
    const QByteArray query = url.mid(question + 1, hash < 0 ? -1 : hash - question - 1).toUtf8();
    for (const QByteArray& item : query.split('&')) {
        const qsizetype equals = item.indexOf('=');
        if (QString::fromUtf8(percentDecoded(item.left(equals < 0 ? item.size() : equals))) != u"code")
            continue;
        if (equals < 0)
            return std::nullopt;
        return QString::fromUtf8(percentDecoded(QByteArrayView(item).sliced(equals + 1)));
    }
    return std::nullopt;
}

// Callbacks made only of characters that need no escaping, with well-formed escapes.
bool isPlainCallback(const QString& url) {
    static const QRegularExpression plain(QStringLiteral(
        R"(^wexo://auth(:[0-9]{1,4})?(/[A-Za-z0-9._~-]*)*\?([A-Za-z0-9._~=&+-]|%[0-9A-Fa-f]{2})*$)"));
    return plain.match(url).hasMatch();
}

qsizetype openReplies() {
    return NetworkAccess::shared().findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly).size();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Lives until the process ends: Qt's own globals are gone by the time static objects die.
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString url = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (!portal || portal->requests().size() >= requestsPerServer) {
        portal = std::make_unique<Server>();
        fuzz::check(portal->listen(), "the loopback portal cannot listen");
    }
    const qsizetype requestsBefore = portal->requests().size();
    const qsizetype repliesBefore = openReplies();

    AuthClient(portal->url()).handleAuthCallback(url);

    const bool exchanged = openReplies() > repliesBefore;
    const std::optional<QString> expected = callbackCode(url);
    fuzz::check(!exchanged || expected.has_value(),
                "an exchange started for a URL that is no sign-in callback", fuzz::escaped(url));
    fuzz::check(exchanged || !expected || !isPlainCallback(url),
                "a plain sign-in callback started no exchange", fuzz::escaped(url));
    if (!exchanged)
        return 0;

    fuzz::check(fuzz::waitUntil([&] { return portal->requests().size() > requestsBefore; }),
                "the exchange never reached the portal", fuzz::escaped(url));
    const Server::Request& request = portal->requests().last();
    const QJsonValue code = QJsonDocument::fromJson(request.body).object().value(u"code");
    fuzz::check(request.path == "/api/auth/exchange" && code.isString() && code.toString() == *expected,
                "the code exchanged is not the callback's first \"code\" value",
                fuzz::escaped(url) + u"\nexchanged "_s + fuzz::escaped(code.toString()) + u"\nexpected "_s +
                    fuzz::escaped(*expected));
    // The portal answers 404; the client lets go of its reply before the next input.
    fuzz::check(fuzz::waitUntil([&] { return openReplies() == repliesBefore; }),
                "the exchange's reply was never released", fuzz::escaped(url));
    return 0;
}
