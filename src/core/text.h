// Small text helpers shared by every subsystem.
#pragma once

#include <string>
#include <string_view>

namespace orv::text {

// Trims Unicode White_Space at both ends of UTF-8 text (ASCII white space,
// NBSP, the U+2000 block, line/paragraph separators, ideographic space...).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);

bool is_valid_utf8(std::string_view s);

// Decodes bytes as UTF-8, replacing every invalid sequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
std::string to_lower_ascii(std::string_view s);

// A JSON string literal of s, quotes included.
std::string json_quote(std::string_view s);

}  // namespace orv::text
