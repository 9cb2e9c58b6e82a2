/*
 * Keeps the sign-in state and hands out the access token, reading it through KeyringQueue and
 * refreshing it through AuthClient. validAccessToken gathers askers into a shared list, m_reading.
 * readToken answers that list from the kept token or from a new reading. tokenRead then answers
 * each asker, or passes those whose usable check rejects the token to refresh, where they join
 * m_refreshing. The kept token, m_known, counts only while KeyringQueue::writesAsked() still
 * equals the count it was read after, and every authStatusChanged drops it. m_statusChanges stops
 * a reading already in flight from keeping a token from before the change.
 */
#include "SessionService.h"

#include "KeyringQueue.h"
#include "TokenStore.h"
#include "core/AppNotifications.h"

namespace wexo {

namespace {

// Runs only after tokenRead has passed the rejected askers to refresh, so an answer that asks
// again joins that refresh instead of starting a reading of its own.
void deliver(const std::vector<std::function<void()>>& answers) {
    for (const auto& answer : answers)
        answer();
}

} // namespace

// The fixed address is wrapped in a function that always returns it.
SessionService::SessionService(QUrl portalUrl, QObject* parent)
    : SessionService([portalUrl] { return portalUrl; }, parent) {}

SessionService::SessionService(std::function<QUrl()> portalUrl, QObject* parent)
    : QObject(parent)
    , m_portalUrl(std::move(portalUrl)) {
    // Counting the change makes readAndKeep drop the result of any reading asked before it.
    connect(&AppNotifications::shared(), &AppNotifications::authStatusChanged, this, [this] {
        // The change may have been written by anyone: what was read before is not trusted.
        ++m_statusChanges;
        m_known.reset();
        readStatus(false);
    });
    // Only this first reading sets m_loaded and emits loaded; later ones emit authStatusRead.
    readStatus(true);
}

void SessionService::readStatus(bool first) {
    readAndKeep([this, first](const std::optional<QString>& token) {
        m_signedIn = token.has_value();
        // The user id is decoded from the token unverified, and is none when there is no token or
        // no text "sub" claim.
        m_userId = token ? userIdFromToken(*token) : std::nullopt;
        if (first) {
            m_loaded = true;
            emit loaded();
        } else {
            emit authStatusRead();
        }
    });
}

// The checks run in order. A refresh in flight takes every new asker. Otherwise a reading in
// flight takes it only if the write count is unchanged. For example, a reading asked at count 3,
// followed by a save that raises the count to 4, makes the next asker start its own reading, so it
// never gets the token from before the write.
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
    // The list being replaced stays alive in the callback of the reading that captured it, so its
    // askers are still answered.
    m_reading = std::make_shared<Askers>();
    m_reading->push_back(std::move(asker));
    readToken();
}

void SessionService::readToken() {
    m_readingAfterWrites = KeyringQueue::writesAsked();
    const std::shared_ptr<Askers> askers = m_reading;
    // Answered through a queued call so that done runs after validAccessToken returns, as the
    // header promises.
    if (const KnownToken* known = knownToken()) {
        // Answered later all the same, as a reading would be.
        QMetaObject::invokeMethod(
            this, [this, askers, token = known->token] { tokenRead(askers, token); }, Qt::QueuedConnection);
        return;
    }
    readAndKeep([this, askers](const std::optional<QString>& token) { tokenRead(askers, token); });
}

void SessionService::readAndKeep(std::function<void(const std::optional<QString>& token)> done) {
    // Taken before the reading is queued, so a write asked while the reading waits makes
    // knownToken refuse the result.
    const quint64 afterWrites = KeyringQueue::writesAsked();
    KeyringQueue::read(AuthClient::accessTokenKey, this,
                       [this, afterWrites, statusChanges = m_statusChanges,
                        done = std::move(done)](const std::optional<QString>& token) {
                           // Kept only when no status change arrived in between; done gets the
                           // token either way.
                           if (statusChanges == m_statusChanges)
                               m_known = KnownToken{token, afterWrites};
                           done(token);
                       });
}

const SessionService::KnownToken* SessionService::knownToken() const {
    // No token is kept, or a write has been asked since it was read.
    if (!m_known || m_known->afterWrites != KeyringQueue::writesAsked())
        return nullptr;
    return &*m_known;
}

void SessionService::tokenRead(const std::shared_ptr<Askers>& askers, const std::optional<QString>& token) {
    // Reset only when it is still this list, since a newer reading may already have replaced it.
    if (m_reading == askers)
        m_reading.reset();
    Askers toRefresh;
    std::vector<std::function<void()>> answers;
    for (Asker& asker : *askers) {
        // An asker whose context was destroyed gets neither an answer nor a refresh.
        if (!asker.context)
            continue;
        // With no token, usable is not called and the asker gets none.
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
    // Askers that arrive during a refresh join it, so only one refresh runs at a time.
    if (m_refreshing) {
        for (Asker& asker : askers)
            m_refreshing->push_back(std::move(asker));
        return;
    }
    m_refreshing = std::make_shared<Askers>(std::move(askers));
    // The portal address is asked for anew at each refresh.
    AuthClient(m_portalUrl()).refreshAccessToken(this, [this](bool refreshed) {
        const auto finish = [this](const std::optional<QString>& token) {
            // Moving the list out clears m_refreshing before any answer runs, so an asker that
            // asks again starts a new cycle.
            const std::shared_ptr<Askers> askers = std::move(m_refreshing);
            for (const Asker& asker : *askers)
                if (asker.context)
                    asker.done(token);
        };
        // A failed refresh answers every waiting asker with none.
        if (!refreshed) {
            finish(std::nullopt);
            return;
        }
        // The new token is used as it is, even if it has expired already.
        readAndKeep(finish);
    });
}

} // namespace wexo
