// Reading JSON text from outside the program. Text nested no deeper than the
// limit reads as the plain reader reads it; deeper text is refused, and the
// refusal names the top-level member that holds the depth.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "fuzz_check.h"

using orv::fuzz::require;

namespace {

// Deepest nesting of arrays and objects in text the reader accepted as JSON,
// found by counting brackets outside strings, without a reader. The reader
// takes a NUL byte for the end of the text.
size_t text_depth(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Deepest nesting of a value, walked without recursion.
size_t value_depth(const orv::Json& value) {
  size_t deepest = 0;
  std::vector<std::pair<const orv::Json*, size_t>> stack{{&value, 0}};
  while (!stack.empty()) {
    auto [v, level] = stack.back();
    stack.pop_back();
    require(!v->is_discarded(), "no placeholder is left in a value");
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, level + 1);
    for (const auto& child : *v) stack.emplace_back(&child, level + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const orv::JsonRead read = orv::read_json(text);
  const auto result = orv::parse_json(text);
  require(result.ok() == read.ok(), "both readers agree");

  if (!read.ok() && !read.too_deep) {
    require(!read.error.empty() && !read.deep_member, "a syntax error says why and names no member", read.error);
    require(orv::text::is_valid_utf8(read.error) && orv::text::code_point_count(read.error) <= orv::kMaxJsonErrorChars,
            "a syntax error is short text", read.error);
    return 0;
  }
  const size_t depth = text_depth(text);
  if (read.too_deep) {
    require(depth > orv::kMaxJsonDepth, "only text deeper than the limit is refused for depth");
    require(read.error == "JSON " + orv::too_deep_text() && result.error() == read.error, "the refusal says why",
            read.error);
    const size_t start = text.find_first_not_of(" \t\r\n");
    require(!read.deep_member || text[start] == '{', "a member is named only in an object");
    return 0;
  }
  require(depth <= orv::kMaxJsonDepth, "text deeper than the limit is refused");
  require(value_depth(read.value) == depth, "the value is as deep as the text");
  // Within the limit, copying, comparing and writing are safe.
  require(read.value == orv::Json::parse(text), "the value is the plain reader's");
  const auto again = orv::parse_json(read.value.dump());
  require(again.ok() && *again == read.value, "a written value reads back the same");
  return 0;
}
