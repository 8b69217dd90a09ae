#include "core/json.h"

#include <array>

#include "core/text.h"

namespace orv {
namespace {

// The reader's error texts quote the token it stopped in, and that token may
// run to the end of the input (an unterminated string): "...; last read:
// '<token>'", perhaps followed by "; expected <kind>", or "number overflow
// parsing '<token>'". The rest of a text is the reader's own words.
std::string with_short_quote(std::string_view what) {
  constexpr std::array<std::string_view, 2> kOpenings = {"; last read: '", " parsing '"};
  constexpr std::string_view kExpected = "'; expected ";
  constexpr size_t kLongestKind = 32;  // "'[', '{', or a literal" and the like

  for (const std::string_view opening : kOpenings) {
    const size_t at = what.find(opening);
    if (at == std::string_view::npos) continue;
    const size_t begin = at + opening.size();
    size_t end = what.size();
    if (const size_t expected = what.rfind(kExpected); expected != std::string_view::npos && expected >= begin &&
                                                       what.size() - expected <= kExpected.size() + kLongestKind) {
      end = expected;
    } else if (what.size() > begin && what.back() == '\'') {
      end = what.size() - 1;
    }
    const std::string_view token = what.substr(begin, end - begin);
    if (text::code_point_count(token) <= kJsonQuoteChars && text::is_valid_utf8(token)) break;
    return text::excerpt(
        std::string(what.substr(0, begin)) + text::excerpt(token, kJsonQuoteChars) + std::string(what.substr(end)),
        kMaxJsonErrorChars);
  }
  return text::excerpt(what, kMaxJsonErrorChars);
}

}  // namespace

std::string too_deep_text() { return "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"; }

JsonRead read_json(std::string_view text) {
  JsonRead read;
  bool root_is_object = false;
  std::string member;  // the top-level object's member being read
  // The reader keeps its own stack; the callback only declines every array or
  // object that would open beyond the limit, so nothing deeper is ever built.
  const Json::parser_callback_t limit = [&](int depth, Json::parse_event_t event, Json& parsed) {
    const auto level = static_cast<std::size_t>(depth);
    if (event == Json::parse_event_t::key && level == 1 && root_is_object) {
      member = parsed.get<std::string>();
    } else if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
      if (level == 0) root_is_object = event == Json::parse_event_t::object_start;
      if (level >= kMaxJsonDepth) {
        if (!read.too_deep && root_is_object) read.deep_member = member;
        read.too_deep = true;
        return false;
      }
    }
    return true;
  };
  try {
    read.value = Json::parse(text, limit);
  } catch (const Json::exception& e) {
    JsonRead refused;
    refused.value = Json(Json::value_t::discarded);
    refused.error = with_short_quote(e.what());
    return refused;
  }
  if (!read.too_deep) return read;
  // What was built holds the reader's placeholders where it declined.
  read.value = Json(Json::value_t::discarded);
  read.error = "JSON " + too_deep_text();
  return read;
}

Result<Json> parse_json(std::string_view text) {
  JsonRead read = read_json(text);
  if (!read.ok()) return Error{std::move(read.error)};
  return std::move(read.value);
}

}  // namespace orv
