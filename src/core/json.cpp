#include "core/json.h"

namespace orv {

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
    refused.error = e.what();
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
