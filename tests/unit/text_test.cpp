#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace orv::text {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpace) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");  // NBSP, ideographic space
  EXPECT_EQ(trim("\xE2\x80\x8B"
                 "x"),
            "\xE2\x80\x8B"
            "x");  // zero-width space is not white space
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("é "), "é");
}

TEST(Text, Utf8) {
  EXPECT_TRUE(is_valid_utf8("héllo ✓ 😀"));
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));      // truncated
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");  // one maximal subpart, one replacement
  EXPECT_EQ(utf8_lossy("ok"), "ok");
}

// Decoding to code points makes the same replacements as utf8_lossy, and
// encoding them again gives utf8_lossy's text.
TEST(Text, DecodesUtf8ToCodePoints) {
  const std::vector<std::pair<std::string, std::u32string>> cases = {
      {"h\xC3\xA9 \xF0\x9F\x98\x80", U"h\u00E9 \U0001F600"},
      {"a\xFF!", U"a\uFFFD!"},
      {"\xE2\x82", U"\uFFFD"},                  // one maximal subpart
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // a surrogate: no subpart is valid
      {"\xC0\xAF", U"\uFFFD\uFFFD"},            // overlong
      {"", U""},
  };
  for (const auto& [bytes, code_points] : cases) {
    EXPECT_EQ(decode_utf8(bytes), code_points) << bytes;
    std::string encoded;
    for (const char32_t c : code_points) append_utf8(encoded, c);
    EXPECT_EQ(encoded, utf8_lossy(bytes)) << bytes;
  }
}

TEST(Text, CountsAndCutsByCodePoints) {
  EXPECT_EQ(code_point_count("h\xC3\xA9 \xF0\x9F\x98\x80"), 4u);
  const std::vector<std::tuple<std::string, size_t, std::string>> cuts = {
      {"h\xC3\xA9llo", 2, "h\xC3\xA9"},  // a two-byte code point stays whole
      {"\xF0\x9F\x98\x80!", 1, "\xF0\x9F\x98\x80"},
      {"ab", 5, "ab"},
      {"abc", 0, ""},
  };
  for (const auto& [text, limit, expected] : cuts) EXPECT_EQ(first_code_points(text, limit), expected) << text;
}

TEST(Text, ExcerptsCutLongInputToACount) {
  const struct {
    std::string bytes;
    size_t max_chars;
    std::string expected;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "ab\u2026"},
      {"", 3, ""},
      {"\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9"},  // characters, not bytes
      {"\U0001F600\U0001F600\U0001F600\U0001F600", 3, "\U0001F600\U0001F600\u2026"},
      {"a\xff\xfe", 3, "a\uFFFD\uFFFD"},  // each invalid byte one U+FFFD
      {std::string(100, '\xff'), 3, "\uFFFD\uFFFD\u2026"},
      {"ab\xe2\x82", 3, "ab\uFFFD"},  // a sequence cut short at the end
      {std::string(1 << 20, 'x'), 4, "xxx\u2026"},
      {"abc", 0, "\u2026"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(excerpt(c.bytes, c.max_chars), c.expected) << c.bytes.substr(0, 20) << " / " << c.max_chars;
  }
}

TEST(Text, JsonQuoteKeepsQuotesAndBackslashesInside) {
  EXPECT_EQ(json_quote("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(json_quote("</script>"), R"("</script>")");
}

}  // namespace
}  // namespace orv::text
