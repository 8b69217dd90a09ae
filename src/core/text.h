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

// The code points of bytes read as UTF-8, every invalid sequence one U+FFFD
// (the same replacements as utf8_lossy).
std::u32string decode_utf8(std::string_view bytes);

// Appends the UTF-8 form of a code point (below 0x110000).
void append_utf8(std::string& out, char32_t c);

// The number of code points in valid UTF-8.
size_t code_point_count(std::string_view utf8);

// The first `limit` code points of valid UTF-8 (all of it when it is shorter).
std::string_view first_code_points(std::string_view utf8, size_t limit);

// Outside input as an error text may quote it: bytes read as UTF-8 (invalid
// sequences as U+FFFD), at most max_chars code points (at least 1), the last
// of them "…" when cut. Reads no more than about 4 * max_chars bytes of it.
std::string excerpt(std::string_view bytes, size_t max_chars);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
std::string to_lower_ascii(std::string_view s);

// A JSON string literal of s, quotes included.
std::string json_quote(std::string_view s);

}  // namespace orv::text
