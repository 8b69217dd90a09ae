/*
 * Reads text as UTF-8 one code point at a time, and builds trimming, validation, replacement,
 * counting and cutting on that. A strict decoder gives the length of the sequence at a position,
 * or 0 when it is invalid; the lossy readers then ask a second helper how many bytes one
 * replacement covers. Counting and cutting by code points skip the decoder and only look for bytes
 * that start one, so they need input that is already valid. No state is kept between calls, and
 * the functions returning a view point into the caller's bytes.
 */
#include "core/text.h"

#include <cstdint>

#include "core/json.h"

namespace orv::text {
namespace {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes one code point of valid UTF-8 starting at s[i]; returns its length,
// or 0 when the bytes there are not valid UTF-8.
size_t decode_at(std::string_view s, size_t i, char32_t& out) {
  // Needs i < s.size(); out is written only on success.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // C0 and C1 are left out because they could only begin overlong two-byte forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The bit pattern alone admits overlong forms and surrogates: E0 80 80 gives 0, below the
  // minimum 0x800, and ED A0 80 gives 0xD800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

// Length of the maximal prefix of an invalid sequence at s[i] (at least 1),
// following the WHATWG "replace each maximal subpart" rule.
size_t invalid_run(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t need = 0;
  // Bounds for the second byte only, narrowed below for the leads where the full range would admit
  // overlong forms, surrogates or values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  size_t k = 1;
  for (; k <= need && i + k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
  }
  // E2 82 at the end of the text gives 2, so one replacement; ED A0 80 stops at A0 and gives 1,
  // and the two bytes left then count one each, three replacements in all.
  return k;
}

}  // namespace

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t c = 0;
    const size_t n = decode_at(s, i, c);
    if (n == 0 || !is_white_space(c)) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trim(std::string_view s) {
  s = trim_start(s);
  size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t c = 0;
    const size_t n = decode_at(s, start, c);
    // The decoded length must reach exactly to end. For a space followed by a stray 0x80, start
    // lands on the space and n is 1, not 2, so trimming stops and both bytes stay.
    if (n != end - start || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const size_t n = decode_at(s, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const size_t n = decode_at(s, i, c);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += invalid_run(s, i);
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const size_t n = decode_at(s, i, c);
    if (n == 0) {
      out += U'\uFFFD';
      i += invalid_run(s, i);
    } else {
      out += c;
      i += n;
    }
  }
  return out;
}

// Surrogates are not refused here; one would become three bytes that decode_at rejects.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

// Every byte of valid UTF-8 but a continuation byte starts a code point.
bool starts_code_point(char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; }

}  // namespace

size_t code_point_count(std::string_view utf8) {
  size_t count = 0;
  for (const char b : utf8) count += starts_code_point(b) ? 1 : 0;
  return count;
}

std::string_view first_code_points(std::string_view utf8, size_t limit) {
  size_t count = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    // Cuts where code point number limit + 1 starts, so never inside one: with limit 2, "aéb" is
    // cut at byte 3.
    if (starts_code_point(utf8[i]) && count++ == limit) return utf8.substr(0, i);
  }
  return utf8;
}

std::string excerpt(std::string_view bytes, size_t max_chars) {
  // Keeps max_chars - 1 below from wrapping around.
  if (max_chars == 0) max_chars = 1;
  // Every code point, and every replaced invalid sequence, takes one to four
  // bytes: this much is enough to tell whether more than max_chars follow.
  const size_t enough = 4 * (max_chars + 1);
  // The byte cut may split a code point and leave a false U+FFFD at the end, but at least
  // max_chars units come before or with it and only max_chars - 1 are kept.
  std::string shown = utf8_lossy(bytes.substr(0, enough));
  if (bytes.size() <= enough && code_point_count(shown) <= max_chars) return shown;
  shown.resize(first_code_points(shown, max_chars - 1).size());
  return shown + "\u2026";
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test comes first, as the subtraction would wrap for a shorter s.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of multi-byte sequences are all 0x80 or above, so they pass unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string json_quote(std::string_view s) {
  // Compact output with non-ASCII text left unescaped; the replace handler puts U+FFFD for invalid
  // UTF-8, where the default one throws.
  return Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace orv::text
