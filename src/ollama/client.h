// The client of a local Ollama server: whether it answers and which models it
// has, and one non-streamed chat reply. Every failure is part of the result.
// Worker threads only; calls share nothing and may overlap.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace orv::ollama {

inline constexpr std::chrono::milliseconds kStatusLimit = std::chrono::seconds(3);
inline constexpr std::chrono::milliseconds kChatLimit = std::chrono::seconds(300);

// The most each reply may bring. A list of a thousand models is under 1 MiB,
// and a chat reply of 16 MiB would be millions of tokens. A reply past its
// bound is cut off: the transfer stops there and nothing of it is kept.
inline constexpr std::size_t kMaxTagsBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxChatBytes = std::size_t{16} << 20;

// The base URL from the value of OLLAMA_HOST (nullopt when unset). Paths are
// appended to it as they stand.
std::string base_url_from(const std::optional<std::string_view>& ollama_host);
// The same, reading the environment now.
std::string base_url();

// OllamaStatus: {running, base, models}. A list past its bound counts as one
// that does not parse: running, with no models.
Json status(const std::string& base, std::chrono::milliseconds limit = kStatusLimit);

// The model names of a /api/tags answer, in the server's order; anything
// unreadable is left out.
Json model_names(std::string_view body);

// ChatReply: {ok, text, error}. A reply past its bound is a bad response,
// whatever its status.
Json chat(const std::string& base, const std::string& model, const Json& messages,
          std::chrono::milliseconds limit = kChatLimit);

// The ChatReply of a successful /api/chat answer's body.
Json chat_reply_from(std::string_view body);

}  // namespace orv::ollama
