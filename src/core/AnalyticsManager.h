#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace wexo {

// The facade every part of the application sends usage events through. It adds the fixed
// properties ("platform", "app_version") to every event and hands it to AnalyticsClient.
// Callable from any thread; never waits for the network.
class AnalyticsManager {
public:
    using UserIdSource = std::function<std::optional<QString>()>;

    // The platform the application runs on, sent as "platform" with every event.
    static inline const QString platform = QStringLiteral("Linux");

    static AnalyticsManager& shared();

    void track(const QString& event, const QVariantMap& properties = {});
    void trackAIResponse(qint64 length, std::optional<double> duration);
    // "Error Occurred" with the error's description and where it happened.
    void trackError(const QString& errorDescription, const QString& context);
    // "$name" of the current profile: the stored access token's subject, or "unknown".
    void setProfileName();

    // Where setProfileName reads the signed-in user's id: the token store's userIdFromToken,
    // wired at start-up (the token store lives in a library that builds on this one).
    void setUserIdSource(UserIdSource source);

private:
    AnalyticsManager() = default;

    UserIdSource m_userIdSource;
};

} // namespace wexo
