#include "SessionService.h"

#include "KeyringQueue.h"
#include "TokenStore.h"
#include "core/AppNotifications.h"

namespace wexo {

namespace {

void deliver(const std::vector<std::function<void()>>& answers) {
    for (const auto& answer : answers)
        answer();
}

} // namespace

SessionService::SessionService(QUrl portalUrl, QObject* parent)
    : QObject(parent)
    , m_authClient(std::move(portalUrl)) {
    connect(&AppNotifications::shared(), &AppNotifications::authStatusChanged, this,
            [this] { readStatus(false); });
    readStatus(true);
}

void SessionService::readStatus(bool first) {
    KeyringQueue::read(AuthClient::accessTokenKey, this, [this, first](const std::optional<QString>& token) {
        m_signedIn = token.has_value();
        m_userId = token ? userIdFromToken(*token) : std::nullopt;
        if (first) {
            m_loaded = true;
            emit loaded();
        } else {
            emit authStatusRead();
        }
    });
}

void SessionService::validAccessToken(QObject* context, TokenCheck usable, TokenHandler done) {
    Asker asker{context, std::move(usable), std::move(done)};
    // A refresh in flight ends with the newest token there is.
    if (m_refreshing) {
        m_refreshing->push_back(std::move(asker));
        return;
    }
    // A reading in flight serves only when nothing was written since it was asked.
    if (m_reading && m_readingAfterWrites == KeyringQueue::writesAsked()) {
        m_reading->push_back(std::move(asker));
        return;
    }
    m_reading = std::make_shared<Askers>();
    m_reading->push_back(std::move(asker));
    readToken();
}

void SessionService::readToken() {
    m_readingAfterWrites = KeyringQueue::writesAsked();
    const std::shared_ptr<Askers> askers = m_reading;
    KeyringQueue::read(AuthClient::accessTokenKey, this,
                       [this, askers](const std::optional<QString>& token) { tokenRead(askers, token); });
}

void SessionService::tokenRead(const std::shared_ptr<Askers>& askers, const std::optional<QString>& token) {
    if (m_reading == askers)
        m_reading.reset();
    Askers toRefresh;
    std::vector<std::function<void()>> answers;
    for (Asker& asker : *askers) {
        if (!asker.context)
            continue;
        if (token && !asker.usable(*token))
            toRefresh.push_back(std::move(asker));
        else
            answers.push_back([done = std::move(asker.done), token] { done(token); });
    }
    if (!toRefresh.empty())
        refresh(std::move(toRefresh));
    deliver(answers);
}

void SessionService::refresh(Askers askers) {
    if (m_refreshing) {
        for (Asker& asker : askers)
            m_refreshing->push_back(std::move(asker));
        return;
    }
    m_refreshing = std::make_shared<Askers>(std::move(askers));
    m_authClient.refreshAccessToken(this, [this](bool refreshed) {
        const auto finish = [this](const std::optional<QString>& token) {
            const std::shared_ptr<Askers> askers = std::move(m_refreshing);
            for (const Asker& asker : *askers)
                if (asker.context)
                    asker.done(token);
        };
        if (!refreshed) {
            finish(std::nullopt);
            return;
        }
        // The new token is used as it is, even if it has expired already.
        KeyringQueue::read(AuthClient::accessTokenKey, this, finish);
    });
}

} // namespace wexo
