/*
 * Filters callers' properties down to values AnalyticsClient can carry, adds "platform" and
 * "app_version", and forwards each event to the shared client; the helpers build the AI-response
 * and error events and the profile's name.
 */
#include "AnalyticsManager.h"

#include "core/AnalyticsClient.h"
#include "core/BuildConfig.h"

namespace wexo {

AnalyticsManager& AnalyticsManager::shared() {
    static AnalyticsManager instance;
    return instance;
}

void AnalyticsManager::track(const QString& event, const QVariantMap& properties) {
    QVariantMap carried;
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        // A value canCarry refuses is dropped with its key and without a warning.
        if (AnalyticsClient::canCarry(it.value()))
            carried.insert(it.key(), it.value());
    }
    // Set last so they replace a caller's entries of the same name.
    carried.insert(QStringLiteral("platform"), platform);
    // "app_version" is omitted when the build reports no version.
    if (const QString version = BuildConfig::version(); !version.isEmpty())
        carried.insert(QStringLiteral("app_version"), version);
    AnalyticsClient::shared().track(event, carried);
}

void AnalyticsManager::trackAIResponse(qint64 length, std::optional<double> duration) {
    QVariantMap properties{{QStringLiteral("response_length"), length}};
    // "streaming_duration" is left out when no duration was measured.
    if (duration)
        properties.insert(QStringLiteral("streaming_duration"), *duration);
    track(QStringLiteral("AI Response Received"), properties);
}

void AnalyticsManager::trackError(const QString& errorDescription, const QString& context) {
    track(QStringLiteral("Error Occurred"),
          {{QStringLiteral("error"), errorDescription}, {QStringLiteral("context"), context}});
}

void AnalyticsManager::setProfileName() {
    // With no source wired, or a source that returns none, the name sent is "unknown".
    const std::optional<QString> userId = m_userIdSource ? m_userIdSource() : std::nullopt;
    AnalyticsClient::shared().setProfileProperties(
        {{QStringLiteral("$name"), userId.value_or(QStringLiteral("unknown"))}});
}

void AnalyticsManager::setUserIdSource(UserIdSource source) {
    m_userIdSource = std::move(source);
}

} // namespace wexo
