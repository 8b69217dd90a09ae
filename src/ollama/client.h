// The client of a local Ollama server: whether it answers and which models it
// has, and one non-streamed chat reply. Every failure is part of the result.
// Worker threads only; calls share nothing and may overlap.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace orv::ollama {

inline constexpr std::chrono::milliseconds kStatusLimit = std::chrono::seconds(3);
inline constexpr std::chrono::milliseconds kChatLimit = std::chrono::seconds(300);

// The base URL from the value of OLLAMA_HOST (nullopt when unset). Paths are
// appended to it as they stand.
std::string base_url_from(const std::optional<std::string_view>& ollama_host);
// The same, reading the environment now.
std::string base_url();

// OllamaStatus: {running, base, models}.
Json status(const std::string& base, std::chrono::milliseconds limit = kStatusLimit);

// The model names of a /api/tags answer, in the server's order; anything
// unreadable is left out.
Json model_names(std::string_view body);

// ChatReply: {ok, text, error}.
Json chat(const std::string& base, const std::string& model, const Json& messages,
          std::chrono::milliseconds limit = kChatLimit);

// The ChatReply of a successful /api/chat answer's body.
Json chat_reply_from(std::string_view body);

}  // namespace orv::ollama
