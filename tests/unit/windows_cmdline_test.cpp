// The Windows command line of the CLI and the Path search that names its
// file: pure text work, tested on every platform. What cmd itself does with
// the line is tested under Windows (tests/unit/windows/cmd_launch_test.cpp).
#include "harness/windows_cmdline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/text.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include "core/files.h"
#endif

namespace orv {
namespace {

// Files whose names letter case does not tell apart, as on Windows' file
// systems; the path found is spelt as the search made it.
FileExists fake_files(std::set<std::string> files) {
  // The set is moved into the lambda, so the returned function owns its files and can outlive this
  // call. Every entry is compared in lower case, because a lookup in the set would tell letter
  // case apart.
  return [files = std::move(files)](const std::string& path) {
    return std::any_of(files.begin(), files.end(), [&](const std::string& file) {
      return text::to_lower_ascii(file) == text::to_lower_ascii(path);
    });
  };
}

TEST(WindowsCommandLine, QuotesThenEscapesForAProgram) {
  // The two stages are kept apart: quoted is what the program's own parser must read, line_part
  // the same text with carets for cmd, which removes them before the program starts.
  struct Case {
    std::string arg, quoted, line_part;
  };
  const std::vector<Case> cases = {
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
  };
  std::vector<std::string> args;
  // With /S cmd strips the first and the last quote after /C and keeps the rest, so the whole
  // command stands in an outer pair and the program's own quotes survive. /V:OFF turns off delayed
  // expansion, which would otherwise read the exclamation marks.
  std::string expected = "cmd /V:OFF /S /C \"\"C:\\Program Files\\claude\\claude.exe\"";
  for (const auto& c : cases) {
    // Each stage is checked alone first, so a mismatch in the joined line below points to the
    // joining.
    EXPECT_EQ(windows_quote_arg(c.arg), c.quoted) << c.arg;
    EXPECT_EQ(cmd_escape(windows_quote_arg(c.arg)), c.line_part) << c.arg;
    args.push_back(c.arg);
    expected += " " + c.line_part;
  }
  expected += "\"";
  const auto line = windows_command_line("C:\\Program Files\\claude\\claude.exe", CmdTarget::Executable, args);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line, expected);
  // Without arguments no space may follow the program's closing quote. A refusal becomes an empty
  // string here and fails the comparison.
  EXPECT_EQ(windows_command_line("C:\\bin\\claude.exe", CmdTarget::Executable, {}).value_or(""),
            "cmd /V:OFF /S /C \"\"C:\\bin\\claude.exe\"\"");
}

// A batch file's arguments are parsed a second time where it uses them: each
// goes in quotes, where neither pass reads & | < > ^ ( ).
TEST(WindowsCommandLine, QuotesEveryArgumentForABatchFile) {
  struct Case {
    std::string arg, line_part;
  };
  // Even a plain word is quoted here, and no carets are added: inside quotes cmd would pass a
  // caret on as a character of the argument.
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"C:\\R&D", "\"C:\\R&D\""},
      {"a|b<c>d^e(f)", "\"a|b<c>d^e(f)\""},
      {"x,y;z=w", "\"x,y;z=w\""},
      // The program reading %* takes \" as an escaped quote: the backslashes
      // before the closing quote are doubled, the others kept.
      {"C:\\vault\\", "\"C:\\vault\\\\\""},
      {"C:\\two\\\\", "\"C:\\two\\\\\\\\\""},
      {"a\\b", "\"a\\b\""},
      {"caf\xC3\xA9 \xE2\x9C\x93", "\"caf\xC3\xA9 \xE2\x9C\x93\""},
  };
  std::vector<std::string> args;
  // The program's folder holds a & as well; its quotes alone protect it, without a caret.
  std::string expected = "cmd /V:OFF /S /C \"\"C:\\Users\\R&D Team\\AppData\\Roaming\\npm\\claude.cmd\"";
  for (const auto& c : cases) {
    args.push_back(c.arg);
    expected += " " + c.line_part;
  }
  expected += "\"";
  const auto line =
      windows_command_line("C:\\Users\\R&D Team\\AppData\\Roaming\\npm\\claude.cmd", CmdTarget::Batch, args);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line, expected);
}

TEST(WindowsCommandLine, RefusesWhatCmdCannotCarry) {
  // The two flags are separate because the same text can be refused for a batch file and still
  // reach a program, as the first six cases do.
  struct Case {
    std::string arg;
    bool batch_refuses, program_refuses;
    std::string why;  // part of the error
  };
  // Percent signs, exclamation marks and double quotes are refused only for a batch file, while
  // line breaks and NUL are refused for both targets. The NUL case gives its length of 8, since
  // the literal alone would end after "nul".
  const std::vector<Case> cases = {
      {"100%", true, false, "percent sign"},
      {"%USERPROFILE%", true, false, "percent sign"},
      {"hi!", true, false, "exclamation mark"},
      {"!PATH!", true, false, "exclamation mark"},
      {"a\"b & whoami", true, false, "double quote"},
      {"\"", true, false, "double quote"},
      {"line\nbreak", true, true, "line break"},
      {"carriage\rreturn", true, true, "line break"},
      {std::string("nul\0byte", 8), true, true, "NUL"},
  };
  for (const auto& c : cases) {
    for (const CmdTarget target : {CmdTarget::Batch, CmdTarget::Executable}) {
      const bool refuses = target == CmdTarget::Batch ? c.batch_refuses : c.program_refuses;
      // The extension .x belongs to neither kind, so the target passed in decides. The harmless
      // --resume in front shows that arguments after the first are checked too.
      const auto line = windows_command_line("C:\\bin\\claude.x", target, {"--resume", c.arg});
      ASSERT_EQ(!line, refuses) << c.why << (target == CmdTarget::Batch ? " (batch)" : " (program)");
      // An accepted line has no error to look into.
      if (!refuses) continue;
      EXPECT_NE(line.error().find("the argument \""), std::string::npos) << line.error();
      EXPECT_NE(line.error().find("cannot be passed to the command interpreter unchanged"), std::string::npos)
          << line.error();
      EXPECT_NE(line.error().find(c.why), std::string::npos) << line.error();
    }
  }
  // The error quotes the argument, cut short.
  const auto long_one = windows_command_line("C:\\b\\c.cmd", CmdTarget::Batch, {std::string(5000, 'x') + "%"});
  // The percent sign is the last of 5001 characters, so the whole argument has to be scanned even
  // though the message shows only part of it.
  ASSERT_FALSE(long_one);
  EXPECT_LT(long_one.error().size(), 600u);
}

// cmd looks for a program named without a full path in its working folder
// first, and expands %NAME% in the quoted program too.
TEST(WindowsCommandLine, RefusesAProgramCmdWouldLookForOrExpand) {
  // \bin\claude.exe lacks a drive and C:claude.exe depends on the current folder of drive C, so
  // neither is a full path. Both targets must refuse them all.
  for (const char* program :
       {"claude", "claude.cmd", ".\\claude.cmd", "bin\\claude.exe", "\\bin\\claude.exe", "C:claude.exe", ""}) {
    for (const CmdTarget target : {CmdTarget::Batch, CmdTarget::Executable}) {
      const auto line = windows_command_line(program, target, {"--version"});
      ASSERT_FALSE(line) << program;
      EXPECT_NE(line.error().find("not named by a full path"), std::string::npos) << line.error();
    }
  }
  // A percent sign in an argument gets a caret for an executable, but the program's path stands in
  // quotes, where a caret escapes nothing. So it is refused here even for CmdTarget::Executable.
  for (const char* program : {"C:\\100%\\claude.exe", "C:\\%TEMP%\\claude.cmd"}) {
    const auto line = windows_command_line(program, CmdTarget::Executable, {});
    ASSERT_FALSE(line) << program;
    EXPECT_NE(line.error().find("cannot be passed to the command interpreter unchanged"), std::string::npos);
  }
  // A network share and forward slashes count as full paths too.
  EXPECT_TRUE(windows_command_line("\\\\server\\share\\claude.exe", CmdTarget::Executable, {}));
  EXPECT_TRUE(windows_command_line("D:/tools/claude.exe", CmdTarget::Executable, {}));
}

TEST(WindowsCommandLine, BatchFilesAreKnownByTheirExtension) {
  // Letter case does not matter, and the file needs no folder to be classified.
  for (const char* file : {"C:\\npm\\claude.cmd", "C:\\npm\\claude.CMD", "C:\\x\\claude.Bat", "claude.bat"}) {
    EXPECT_EQ(cmd_target_of(file), CmdTarget::Batch) << file;
  }
  // Only the last extension of the file name itself counts: neither a folder called x.cmd, nor
  // .cmdx, nor a file called cmd without an extension makes a batch file.
  for (const char* file : {"C:\\x\\claude.exe", "C:\\x\\claude.com", "C:\\x.cmd\\claude.exe", "C:\\x\\claude.cmdx",
                           "C:\\x\\claude", "C:\\x\\cmd"}) {
    EXPECT_EQ(cmd_target_of(file), CmdTarget::Executable) << file;
  }
}

TEST(WindowsPath, FullPaths) {
  for (const char* path : {"C:\\", "c:\\Windows", "Z:/work", "\\\\server\\share", "\\\\?\\C:\\x", "//server/share"}) {
    EXPECT_TRUE(is_full_windows_path(path)) << path;
  }
  for (const char* path : {"", ".", ".\\bin", "bin", "\\bin", "/bin", "C:", "C:bin", "\\\\", "\\\\\\x", " C:\\x",
                           "%SystemRoot%\\system32", "1:\\x"}) {
    EXPECT_FALSE(is_full_windows_path(path)) << path;
  }
}

TEST(WindowsPath, SearchNeverLooksInTheCurrentFolder) {
  // The entries without a full path are bait: a search that tried an empty, relative or drive-only
  // folder would find one of them and return it instead of the expected result.
  const FileExists exists = fake_files({
      "C:\\npm\\claude.cmd",
      "C:\\npm\\claude",
      "C:\\tools\\claude.exe",
      "C:\\tools\\claude.cmd",
      "C:\\a;b\\claude.exe",
      "claude.cmd",
      ".\\claude.cmd",
      "work\\claude.cmd",
      "\\claude.cmd",
      "C:claude.cmd",
      "D:\\only\\claude.js",
      "\\\\srv\\share\\claude.exe",
      "F:\\named\\tool.cmd",
      "C:\\tools\\TOOL.exe",
  });
  // An empty pathext stands for the default list; an empty found means that the search must give
  // nothing.
  struct Case {
    const char* what;
    std::string name, path, pathext;
    std::optional<std::string> found;
  };
  // Folders come before extensions: in the first case C:\missing has nothing, then C:\npm matches
  // with .CMD, although the later C:\tools holds an .exe. The result takes its extension from
  // PATHEXT, hence claude.CMD for a file listed as claude.cmd. A name that brings its own
  // extension keeps its spelling, so tool.exe finds TOOL.exe and is returned as C:\tools\tool.exe.
  const std::vector<Case> cases = {
      {"the first folder that holds it", "claude", "C:\\missing;C:\\npm;C:\\tools", "", "C:\\npm\\claude.CMD"},
      {"PATHEXT's order within a folder", "claude", "C:\\tools", ".exe;.cmd", "C:\\tools\\claude.exe"},
      {"PATHEXT's order the other way", "claude", "C:\\tools", ".cmd;.exe", "C:\\tools\\claude.cmd"},
      {"the default PATHEXT puts .EXE before .CMD", "claude", "C:\\tools", "", "C:\\tools\\claude.EXE"},
      {"a file without extension is no command", "claude", "C:\\npm", ".exe", std::nullopt},
      {"empty entries are skipped", "claude", ";;C:\\tools;", ".cmd", "C:\\tools\\claude.cmd"},
      {"relative entries are skipped", "claude", ".;work;\\;C:;C:\\tools", ".cmd", "C:\\tools\\claude.cmd"},
      {"only relative entries find nothing", "claude", ".;work;;\\;C:", ".cmd", std::nullopt},
      {"an empty Path finds nothing", "claude", "", "", std::nullopt},
      {"a trailing separator is kept", "claude", "C:\\tools\\", ".exe", "C:\\tools\\claude.exe"},
      {"a quoted entry may hold ';'", "claude", "\"C:\\a;b\";C:\\tools", ".exe", "C:\\a;b\\claude.exe"},
      {"quotes around an entry are dropped", "claude", "\"C:\\tools\"", ".cmd", "C:\\tools\\claude.cmd"},
      {"a UNC folder", "claude", "\\\\srv\\share", ".exe", "\\\\srv\\share\\claude.exe"},
      {"an extension PATHEXT lacks", "claude", "D:\\only", "", std::nullopt},
      {"an extension PATHEXT names", "claude", "D:\\only", ".EXE;.JS", "D:\\only\\claude.JS"},
      {"a name with its extension is taken as it is", "tool.cmd", "F:\\named;C:\\tools", "", "F:\\named\\tool.cmd"},
      {"a name whose extension PATHEXT spells otherwise", "tool.exe", "C:\\tools", "", "C:\\tools\\tool.exe"},
      {"a name with a folder is no command", "npm\\claude", "C:\\", "", std::nullopt},
      {"a name with a drive is no command", "C:claude", "C:\\npm", "", std::nullopt},
      {"an empty name", "", "C:\\npm", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The lookup ignores letter case but this comparison does not, so the spelling of the result
    // is tested as well.
    EXPECT_EQ(find_on_windows_path(c.name, c.path, c.pathext, exists), c.found) << c.what;
  }
}

TEST(WindowsCommandLine, NamesTheCliByTheFileFound) {
  const FileExists exists = fake_files({"C:\\npm\\claude.cmd", "C:\\tools\\claude.exe", "claude.cmd"});

  // The search skips the dot and stops at C:\npm. The .CMD found there selects the batch rules, so
  // both arguments are quoted and the & needs no caret.
  const auto batch = cli_command_line("claude", {"--add-dir", "C:\\R&D"}, ".;C:\\npm;C:\\tools", "", exists);
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_EQ(*batch, "cmd /V:OFF /S /C \"\"C:\\npm\\claude.CMD\" \"--add-dir\" \"C:\\R&D\"\"");

  // The same call with the folders swapped finds the .EXE first, and the & now gets a caret
  // instead of quotes.
  const auto program = cli_command_line("claude", {"--add-dir", "C:\\R&D"}, "C:\\tools;C:\\npm", "", exists);
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(*program, "cmd /V:OFF /S /C \"\"C:\\tools\\claude.EXE\" --add-dir C:\\R^&D\"");

  // Path holds only an empty entry and a dot, so the claude.cmd listed without a folder must not
  // be found.
  const auto missing = cli_command_line("claude", {"--version"}, ";.", "", exists);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("no folder of Path holds claude"), std::string::npos) << missing.error();

  // Only C:\npm is searched, so the file found is the batch file, and the quote in the argument
  // causes the refusal.
  const auto refused = cli_command_line("claude", {"--resume", "a\"b & whoami"}, "C:\\npm", "", exists);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("cannot be passed to the command interpreter unchanged"), std::string::npos);
  // The same argument reaches a program that parses its line once.
  EXPECT_TRUE(cli_command_line("claude", {"--resume", "a\"b & whoami"}, "C:\\tools", "", exists));
}

#ifdef _WIN32
// The quoting is the inverse of the system's own splitting: every argument
// comes back from CommandLineToArgvW as it was. Under Wine the splitting is
// Wine's own copy of the rules, which follows Windows' for these cases.
TEST(WindowsCommandLine, TheSystemSplitsTheQuotedArgumentsBackUnchanged) {
  const std::vector<std::string> cases = {"plain",
                                          "",
                                          "two words",
                                          "tab\there",
                                          "say \"hi\"",
                                          "a\\\"b",
                                          "C:\\dir with space\\",
                                          "a&b|c<d>e^f",
                                          "%PATH%!x!",
                                          "caf\xc3\xa9 \xe6\x97\xa5"};
  // CommandLineToArgvW reads the first word as the program's name by simpler rules, without
  // backslash escapes. A plain word takes that place, so the tested arguments all go through the
  // normal rules.
  std::vector<std::string> args = {"claude"};
  std::string line = "claude";
  for (const auto& arg : cases) {
    args.push_back(arg);
    // No carets are added, because cmd takes no part here and the splitter would keep them as
    // text.
    line += " " + windows_quote_arg(arg);
  }
  int count = 0;
  LPWSTR* split = ::CommandLineToArgvW(files::path_from_utf8(line).c_str(), &count);
  ASSERT_NE(split, nullptr);
  std::vector<std::string> back;
  // The strings are copied out before LocalFree, which releases the array and its texts as one
  // block.
  for (int i = 0; i < count; ++i) back.push_back(files::utf8_of(split[i]));
  ::LocalFree(split);
  // Comparing whole vectors also checks the count, so an empty argument that got lost or one split
  // in two would fail.
  EXPECT_EQ(back, args);
}
#endif

}  // namespace
}  // namespace orv
