// The command line with which the Windows build starts the CLI: each argument
// quoted as Windows programs split their command line, then escaped for the
// command interpreter.
#include "harness/windows_cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include "core/files.h"
#endif

namespace orv {
namespace {

struct QuoteCase {
  std::string arg, quoted, line_part;
};

const std::vector<QuoteCase>& quote_cases() {
  static const std::vector<QuoteCase> cases = {
      {"plain", "plain", "plain"},
      {"", "\"\"", "^\"^\""},
      {"two words", "\"two words\"", "^\"two words^\""},
      {"tab\there", "\"tab\there\"", "^\"tab\there^\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\"", "^\"say \\^\"hi\\^\"^\""},
      {"a\\\"b", "a\\\\\\\"b", "a\\\\\\^\"b"},
      {"C:\\dir with space\\", "\"C:\\dir with space\\\\\"", "^\"C:\\dir with space\\\\^\""},
      {"C:\\no\\space\\", "C:\\no\\space\\", "C:\\no\\space\\"},
      {"a&b|c<d>e^f", "a&b|c<d>e^f", "a^&b^|c^<d^>e^^f"},
      {"%PATH%!x!", "%PATH%!x!", "^%PATH^%^!x^!"},
      {"(x)", "(x)", "^(x^)"},
      {"sess&calc", "sess&calc", "sess^&calc"},
      {"caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\"", "^\"caf\xc3\xa9 \xe6\x97\xa5^\""},
  };
  return cases;
}

TEST(WindowsCommandLine, QuotesThenEscapesForTheCommandInterpreter) {
  std::vector<std::string> args;
  std::string expected = "cmd /C claude";
  for (const auto& c : quote_cases()) {
    EXPECT_EQ(windows_quote_arg(c.arg), c.quoted) << c.arg;
    EXPECT_EQ(cmd_escape(windows_quote_arg(c.arg)), c.line_part) << c.arg;
    args.push_back(c.arg);
    expected += " " + c.line_part;
  }
  EXPECT_EQ(windows_command_line(args), expected);
  EXPECT_EQ(windows_command_line({}), "cmd /C claude");
}

#ifdef _WIN32
// The quoting is the inverse of the system's own splitting: every argument
// comes back from CommandLineToArgvW as it was. Under Wine the splitting is
// Wine's own copy of the rules, which follows Windows' for these cases.
TEST(WindowsCommandLine, TheSystemSplitsTheQuotedArgumentsBackUnchanged) {
  std::vector<std::string> args = {"claude"};
  std::string line = "claude";
  for (const auto& c : quote_cases()) {
    args.push_back(c.arg);
    line += " " + windows_quote_arg(c.arg);
  }
  int count = 0;
  LPWSTR* split = ::CommandLineToArgvW(files::path_from_utf8(line).c_str(), &count);
  ASSERT_NE(split, nullptr);
  std::vector<std::string> back;
  for (int i = 0; i < count; ++i) back.push_back(files::utf8_of(split[i]));
  ::LocalFree(split);
  EXPECT_EQ(back, args);
}
#endif

}  // namespace
}  // namespace orv
