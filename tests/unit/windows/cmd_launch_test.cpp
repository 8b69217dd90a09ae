// What the system's own cmd.exe does with the CLI's command line: started
// with CreateProcessW as the launcher starts it, with CREATE_NO_WINDOW, in a
// working folder where a `claude.cmd` and a `claude.exe` have been planted.
// The CLI is played by argv_probe.exe, which writes the arguments it got: as
// `claude.exe`, and behind an npm-style `claude.cmd` shim as `node.exe`.
//
// Wine's cmd is not Windows' cmd: it expands %NAME% even after ^%, for one,
// so the cases that hang on that run only on Windows, and a pass under Wine
// shows that the line works with one cmd, not that it holds with Windows'.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "harness/windows_cmdline.h"
#include "platform/windows/wide.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

fs::path module_folder() {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, n)).parent_path();
}

std::string utf8(const fs::path& path) { return win::to_utf8(path.native()); }

void write_file(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << utf8(file);
}

// Arguments that hold every character cmd treats specially and that both a
// program and a batch file can be given unchanged. Those that would start a
// command of their own, if cmd read them, leave injected.txt behind.
const std::vector<std::string> kCarriedByBoth = {
    "plain",
    "",
    "two words",
    "C:\\R&D",
    "R&echo injected>injected.txt&rem",
    "R&echo.>injected.txt",
    "a|echo.>injected.txt",
    "x^y ^^ ^",
    "(paren) <in> >out",
    "a,b;c=d",
    "C:\\dir with space\\",
    "C:\\two\\\\",
    "tab\there",
    "caf\xC3\xA9 \xE2\x9C\x93",
    "mcp__orvaneos__*",
};

// What a program gets unchanged and a batch file cannot be given.
const std::vector<std::string> kProgramOnly = {
    "a\"b & whoami", "say \"hi\"", "\\\"", "100%", "hi!", "!PATH!", "%ORVANE_SURELY_UNDEFINED%",
};

class CmdLaunch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
    // The folder's own name holds characters cmd treats specially, so the
    // program's path must survive cmd too.
    root_ = fs::path(temp) / (L"orvane R&D (cmd) " + std::to_wstring(::GetCurrentProcessId()));
    fs::remove_all(root_);
    bin_ = root_ / L"npm";
    programs_ = root_ / L"programs";
    work_ = root_ / L"vault";
    for (const auto& dir : {bin_, programs_, work_}) fs::create_directories(dir);
    const fs::path probe = module_folder() / L"argv_probe.exe";
    ASSERT_TRUE(fs::exists(probe)) << utf8(probe);
    // As npm installs a CLI: a batch file that hands %* to node.exe with the
    // script in front.
    fs::copy_file(probe, bin_ / L"node.exe");
    write_file(bin_ / L"cli.js", "");
    write_file(bin_ / L"claude.cmd", "@ECHO off\r\nSETLOCAL\r\n\"%~dp0\\node.exe\" \"%~dp0\\cli.js\" %*\r\n");
    fs::copy_file(probe, programs_ / L"claude.exe");
    // What the agent could write into the vault.
    write_file(work_ / L"claude.cmd", "@echo planted> \"%~dp0planted.txt\"\r\n");
    fs::copy_file(probe, work_ / L"claude.exe");
    argv_file_ = root_ / L"argv.bin";
    ::SetEnvironmentVariableW(L"ORVANE_ARGV_FILE", argv_file_.c_str());
  }

  static void TearDownTestSuite() {
    ::SetEnvironmentVariableW(L"ORVANE_ARGV_FILE", nullptr);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void SetUp() override {
    for (const auto& file : {argv_file_, work_ / L"injected.txt", work_ / L"planted.txt"}) fs::remove(file);
  }

  // A Path that names the working folder in every way cmd would read it
  // (empty, ".", relative) before the real folders.
  static std::string path_value(const fs::path& first, const fs::path& second) {
    return ";.;vault;.\\;" + utf8(first) + ";" + utf8(second);
  }

  struct Run {
    DWORD exit_code = 0;
    // The probe's records: the file it ran from, then its arguments;
    // nothing when no probe ran.
    std::optional<std::vector<std::string>> records;
  };

  static Run run(const std::string& line) {
    wchar_t system[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring cmd = std::wstring(system, n) + L"\\cmd.exe";
    std::wstring command_line = win::to_wide(line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    Run result;
    if (!::CreateProcessW(cmd.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          work_.c_str(), &startup, &process)) {
      ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
      return result;
    }
    const win::Handle thread(process.hThread);
    const win::Handle child(process.hProcess);
    EXPECT_EQ(::WaitForSingleObject(child.get(), 60000), WAIT_OBJECT_0) << line;
    ::GetExitCodeProcess(child.get(), &result.exit_code);
    std::ifstream in(argv_file_, std::ios::binary);
    if (!in) return result;
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> records;
    for (size_t start = 0; start < all.size();) {
      const size_t nul = all.find('\0', start);
      if (nul == std::string::npos) break;
      records.push_back(all.substr(start, nul - start));
      start = nul + 1;
    }
    result.records = std::move(records);
    return result;
  }

  static bool same_file(const std::string& a, const fs::path& b) {
    std::error_code ignored;
    return fs::equivalent(fs::path(win::to_wide(a)), b, ignored);
  }

  void expect_nothing_injected() const {
    EXPECT_FALSE(fs::exists(work_ / L"injected.txt")) << "cmd ran a command an argument held";
    EXPECT_FALSE(fs::exists(work_ / L"planted.txt")) << "the claude.cmd of the working folder ran";
  }

  static inline fs::path root_, bin_, programs_, work_, argv_file_;
};

TEST_F(CmdLaunch, ArgumentsReachABatchFileUnchanged) {
  std::vector<std::string> args = {"--add-dir"};
  args.insert(args.end(), kCarriedByBoth.begin(), kCarriedByBoth.end());
  const auto line = cli_command_line("claude", args, path_value(bin_, programs_), "");
  ASSERT_TRUE(line) << line.error();
  const Run ran = run(*line);
  ASSERT_TRUE(ran.records) << "nothing ran: " << *line;
  const auto& records = *ran.records;
  ASSERT_GE(records.size(), 2u);
  EXPECT_TRUE(same_file(records[0], bin_ / L"node.exe")) << records[0];
  EXPECT_TRUE(same_file(records[1], bin_ / L"cli.js")) << records[1];
  EXPECT_EQ(std::vector<std::string>(records.begin() + 2, records.end()), args) << *line;
  EXPECT_EQ(ran.exit_code, 0u);
  expect_nothing_injected();
}

TEST_F(CmdLaunch, ArgumentsReachAProgramUnchanged) {
  std::vector<std::string> args = kCarriedByBoth;
  args.insert(args.end(), kProgramOnly.begin(), kProgramOnly.end());
  // Windows' cmd leaves a variable's name alone after ^%; Wine's expands it.
  if (!under_wine()) args.push_back("%PATH%x%USERNAME%");
  const auto line = cli_command_line("claude", args, path_value(programs_, bin_), "");
  ASSERT_TRUE(line) << line.error();
  const Run ran = run(*line);
  ASSERT_TRUE(ran.records) << "nothing ran: " << *line;
  const auto& records = *ran.records;
  ASSERT_GE(records.size(), 1u);
  EXPECT_TRUE(same_file(records[0], programs_ / L"claude.exe")) << records[0];
  EXPECT_EQ(std::vector<std::string>(records.begin() + 1, records.end()), args) << *line;
  expect_nothing_injected();
}

TEST_F(CmdLaunch, WhatABatchFileCannotCarryIsRefused) {
  std::vector<std::string> refused = kProgramOnly;
  refused.push_back("two\nlines");
  for (const auto& arg : refused) {
    const auto line = cli_command_line("claude", {"--resume", arg}, path_value(bin_, programs_), "");
    ASSERT_FALSE(line) << arg << ": " << *line;
    EXPECT_NE(line.error().find("cannot be passed to the command interpreter unchanged"), std::string::npos)
        << line.error();
  }
}

// The fault the batch form mends: the ordinary quoting and one pass of cmd
// escaping, enough for a program, lets a batch file run what an argument holds.
TEST_F(CmdLaunch, EscapingForOnePassIsNotEnoughForABatchFile) {
  const auto line = windows_command_line(utf8(bin_ / L"claude.cmd"), CmdTarget::Executable, {"R&echo.>injected.txt"});
  ASSERT_TRUE(line) << line.error();
  (void)run(*line);
  EXPECT_TRUE(fs::exists(work_ / L"injected.txt")) << "the fixture no longer shows the second pass: " << *line;
}

TEST_F(CmdLaunch, AClaudeInTheWorkingFolderNeverRuns) {
  // Named bare, claude is what the working folder holds: what the fixture
  // guards against.
  const Run bare = run("cmd /C claude --version");
  ASSERT_TRUE(bare.records && same_file(bare.records->front(), work_ / L"claude.exe"))
      << "cmd did not look in its working folder first";
  fs::remove(argv_file_);
  (void)run("cmd /C claude.cmd --version");
  ASSERT_TRUE(fs::exists(work_ / L"planted.txt")) << "cmd did not look in its working folder first";
  fs::remove(work_ / L"planted.txt");

  for (const auto& [first, second] : {std::pair{bin_, programs_}, std::pair{programs_, bin_}}) {
    const auto line = cli_command_line("claude", {"--version"}, path_value(first, second), "");
    ASSERT_TRUE(line) << line.error();
    const Run ran = run(*line);
    ASSERT_TRUE(ran.records) << *line;
    EXPECT_TRUE(same_file(ran.records->front(), first == bin_ ? bin_ / L"node.exe" : programs_ / L"claude.exe"))
        << ran.records->front() << " ran, not the CLI that Path names";
    expect_nothing_injected();
    fs::remove(argv_file_);
  }

  // A Path that names only the working folder finds nothing to run.
  const auto none = cli_command_line("claude", {"--version"}, ";.;vault;.\\", "");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("no folder of Path holds claude"), std::string::npos) << none.error();
}

}  // namespace
}  // namespace orv
