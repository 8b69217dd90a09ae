// The JSON reader's error texts name what is wrong and where, and quote no
// more than a short excerpt of the input, however long the token it stopped in.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "core/text.h"

namespace orv {
namespace {

const std::string kLong(2 << 20, 'a');
const std::string kCut = std::string(63, 'a') + "\u2026";  // 64 characters of it

std::string error_of(const std::string& text) {
  auto read = parse_json(text);
  EXPECT_FALSE(read.ok()) << text.substr(0, 80);
  return read.ok() ? std::string() : read.error();
}

TEST(JsonErrors, QuoteAShortExcerptOfALongToken) {
  struct Case {
    const char* name;
    std::string text;
    std::string ending;  // of the error text
  } cases[] = {
      {"unterminated string", "\"" + kLong, "missing closing quote; last read: '\"" + kCut.substr(1) + "'"},
      {"unterminated key", "{\"" + kLong,
       "missing closing quote; last read: '\"" + kCut.substr(1) + "'; expected string literal"},
      {"control character at the end", "[\"" + kLong + "\x01\"]", "last read: '\"" + kCut.substr(1) + "'"},
      {"number too large", std::string(2 << 20, '9'), "number overflow parsing '" + std::string(63, '9') + "\u2026'"},
      {"ill-formed UTF-8 at the end", "\"" + kLong + "\xff\"", "last read: '\"" + kCut.substr(1) + "'"},
  };
  for (const auto& c : cases) {
    const std::string error = error_of(c.text);
    EXPECT_TRUE(error.ends_with(c.ending)) << c.name << ": " << error.substr(0, 400);
    EXPECT_LE(text::code_point_count(error), kMaxJsonErrorChars) << c.name;
    EXPECT_TRUE(text::is_valid_utf8(error)) << c.name;
  }
}

// Short tokens are quoted whole, in the reader's words.
TEST(JsonErrors, ShortTokensAreQuotedWhole) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"<html>",
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - invalid "
       "literal; last read: '<'"},
      {"\"" + std::string(63, 'a'),
       "[json.exception.parse_error.101] parse error at line 1, column 65: syntax error while parsing value - invalid "
       "string: missing closing quote; last read: '\"" +
           std::string(63, 'a') + "'"},
      {"{\"a\" 1}",
       "[json.exception.parse_error.101] parse error at line 1, column 6: syntax error while parsing object separator "
       "- unexpected number literal; expected ':'"},
      {"1e99999", "[json.exception.out_of_range.406] number overflow parsing '1e99999'"},
      {"",
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      // A raw byte that is no UTF-8 is shown as U+FFFD.
      {"\"ab\xff\"",
       "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while parsing value - invalid "
       "string: ill-formed UTF-8 byte; last read: '\"ab\uFFFD'"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

// A token that itself looks like the reader's words cannot stretch the quote.
TEST(JsonErrors, ATokenMimickingTheTextIsStillCut) {
  const std::string error = error_of("\"'; expected '['" + kLong);
  EXPECT_LE(text::code_point_count(error), kMaxJsonErrorChars) << error.substr(0, 400);
  EXPECT_TRUE(error.ends_with("\u2026'")) << error;
}

}  // namespace
}  // namespace orv
