#pragma once

#include <QString>

#include <optional>

namespace wexo::relay {

// The wire format an upstream model service speaks.
enum class UpstreamKind {
    // POST {root}/chat/completions; "data:" events, "data: [DONE]" at the end. Ollama,
    // llama.cpp's server and most hosted APIs.
    ChatCompletions,
    // POST {root}/responses; typed "event:"/"data:" events ending in "response.completed". The
    // service keeps the conversation, so a follow-up names the previous response.
    Responses,
};

// "chat-completions" or "responses", as written in the settings and on the command line.
std::optional<UpstreamKind> upstreamKindFromName(const QString& name);
QString upstreamKindName(UpstreamKind kind);

} // namespace wexo::relay
