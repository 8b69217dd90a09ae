// The clipboard of Wine's X11 driver (on a display): what a paste into our
// terminal reads.
#include "platform/windows/clipboard_windows.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::win {
namespace {

TEST(Clipboard, TextComesBackAsUtf8AndTooMuchIsRefusedWhole) {
  const std::string text = "ls -la && echo \"é 日本\"\r\nsecond line";
  ASSERT_TRUE(set_clipboard_text(text)) << "no clipboard";
  auto read = clipboard_text(1024);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, text);

  // One byte short of the text's UTF-8 length: refused, never cut.
  auto refused = clipboard_text(text.size() - 1);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("larger than"), std::string::npos) << refused.error();

  ASSERT_TRUE(set_clipboard_text(""));
  read = clipboard_text(1024);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "");
}

}  // namespace
}  // namespace orv::win
