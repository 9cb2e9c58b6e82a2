/*
 * Converts between the upstream wire formats and the names used for them. Names must match
 * exactly, case included, and any other name gives no kind.
 */
#include "UpstreamKind.h"

namespace wexo::relay {

std::optional<UpstreamKind> upstreamKindFromName(const QString& name) {
    if (name == QLatin1String("chat-completions"))
        return UpstreamKind::ChatCompletions;
    if (name == QLatin1String("responses"))
        return UpstreamKind::Responses;
    return std::nullopt;
}

QString upstreamKindName(UpstreamKind kind) {
    return kind == UpstreamKind::Responses ? QStringLiteral("responses") : QStringLiteral("chat-completions");
}

} // namespace wexo::relay
