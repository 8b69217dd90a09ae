#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv {
// Records keep their keys in the order they were inserted, so results come out
// in the documented key order.
using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects read from outside the program.
// Copying, comparing, writing and our own readers of a value recurse once per
// level, so text nested deeper is refused while it is read, before any value
// that deep exists. Real payloads stay far below it.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Objects keep their members in the order read, and finding a member is a
// search of those before it, so reading one of n members costs n * n: text
// with an object of more members is refused. Real payloads have dozens.
inline constexpr std::size_t kMaxJsonMembers = 4096;

// The reader's error texts quote at most this many characters of the input
// (the token it stopped in, cut with "…"), and are no longer than the second.
inline constexpr std::size_t kJsonQuoteChars = 64;
inline constexpr std::size_t kMaxJsonErrorChars = 320;

// The text of a refusal for nesting: "nested deeper than 512 levels".
std::string too_deep_text();

// What reading a JSON text from outside gave.
struct JsonRead {
  Json value;         // the value; discarded when the text was refused
  std::string error;  // why it was refused: the reader's syntax error or the depth text
  bool too_deep = false;
  // When the text is an object and the nesting beyond the limit lies in a
  // member's value: that member's key (the first such).
  std::optional<std::string> deep_member;

  bool ok() const { return !value.is_discarded(); }
};

// Reads text as JSON, refusing nesting deeper than kMaxJsonDepth. Any thread.
JsonRead read_json(std::string_view text);

// The same for readers that only take whole values: the value, or the
// reader's syntax error text or the depth text.
Result<Json> parse_json(std::string_view text);

}  // namespace orv
