#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace wexo {

// The facade every part of the application sends usage events through. It adds the fixed
// properties ("platform", "app_version") to every event and hands it to AnalyticsClient.
// Callable from any thread; never waits for the network.
class AnalyticsManager {
public:
    static AnalyticsManager& shared();

    void track(const QString& event, const QVariantMap& properties = {});
    void trackAIResponse(qint64 length, std::optional<double> duration);
    // "Error Occurred" with the error's description and where it happened.
    void trackError(const QString& errorDescription, const QString& context);
    // "$name" of the current profile: the stored access token's subject, or "unknown".
    void setProfileName();

private:
    AnalyticsManager() = default;
};

} // namespace wexo
