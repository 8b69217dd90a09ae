// The Windows launcher with real children: child_probe.exe (echo, sleep, a
// grandchild left behind by its parent) and argv_probe.exe as the CLI, both
// as `claude.exe` and behind an npm-style `claude.cmd`.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/process_windows.h"
#include "platform/windows/wide.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The probe programs are expected beside the test's own executable, so the tests don't depend on
// the folder they are started from.
fs::path module_folder() {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, n)).parent_path();
}

// The launcher takes programs and arguments as UTF-8 strings; path::string() would go through the
// ANSI code page and could lose characters.
std::string utf8(const fs::path& path) { return win::to_utf8(path.native()); }

std::string child_probe() { return utf8(module_folder() / L"child_probe.exe"); }

// Everything a stream gives until its end, or what came before the deadline.
std::string read_all(Stream& stream, std::chrono::seconds limit = 30s) {
  // One deadline covers the whole stream, so a child that trickles output can't extend the limit
  // with each chunk.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  char buf[4096];
  for (;;) {
    const auto r = stream.read(buf, deadline);
    // A status other than End is recorded as a failure without stopping, and the text so far is
    // still returned for the caller to compare.
    if (r.status != Stream::Status::Data) {
      EXPECT_EQ(r.status, Stream::Status::End) << "output did not end: " << r.error.message();
      return out;
    }
    out.append(buf, r.size);
  }
}

// Binary mode keeps the "\r\n" of the batch file below from becoming "\r\r\n".
void write_file(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

// Each test gets a new launcher and an empty folder, so a launcher that refuses work after end_all
// doesn't affect the next test.
class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
    // The spaces in the name make every path below it need quoting on a command line. The process
    // id keeps simultaneous runs apart, and since ids are reused, a leftover folder is removed
    // first.
    root_ = fs::path(temp) / (L"orvane launch " + std::to_wstring(::GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // A file still in use can't be deleted on Windows; with the error code that is ignored instead
    // of throwing.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  win::WindowsProcessLauncher launcher_;
  fs::path root_;
};

TEST_F(Launcher, FeedsInputReadsOutputAndReportsTheExitCode) {
  auto child = launcher_.launch(child_probe(), {"echo", "7"}, {});
  ASSERT_TRUE(child) << child.error();
  Stream in = child->take_stdin();
  Stream out = child->take_stdout();
  ASSERT_TRUE(in && out);
  EXPECT_FALSE(child->take_stderr()) << "standard error is discarded unless captured";
  // Shell characters, a non-ASCII letter and both kinds of line ending: any interpretation or
  // text-mode translation on the way would change the bytes.
  const std::string text = "caf\xC3\xA9 & | ^ %PATH% !x!\r\nsecond line\n";
  EXPECT_FALSE(in.write_all(text));
  // The child echoes until its input ends; left open, read_all would run into its deadline.
  EXPECT_FALSE(in.close());
  EXPECT_EQ(read_all(out), text);
  const auto status = child->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->code, 7);
  EXPECT_TRUE(launcher_.running().empty());
}

TEST_F(Launcher, CapturesStandardErrorWhenAsked) {
  LaunchOptions options;
  options.pipe_stdin = false;
  options.capture_stderr = true;
  options.working_dir = root_;
  auto child = launcher_.launch(child_probe(), {"stderr", "boom"}, options);
  ASSERT_TRUE(child) << child.error();
  EXPECT_FALSE(child->take_stdin());
  Stream out = child->take_stdout();
  Stream err = child->take_stderr();
  // Reading one stream to its end before the other works only because the outputs are a few bytes
  // and fit in the pipe.
  EXPECT_EQ(read_all(err), "boom");
  EXPECT_EQ(read_all(out), "out");
  EXPECT_EQ(child->wait()->code, 0);
}

TEST_F(Launcher, AProgramWithAFolderIsTakenRelativeToTheWorkingFolder) {
  // The folder's name is not ASCII: the working folder goes to Windows wide.
  const fs::path work = root_ / fs::path(u8"caf\u00e9 dir");
  fs::create_directories(work / L"bin");
  // The program exists under this name only below the working folder, so resolving it against the
  // test's own current folder would fail. The relative "made.txt" then shows where the child
  // really ran.
  fs::copy_file(module_folder() / L"child_probe.exe", work / L"bin" / L"probe.exe");
  LaunchOptions options;
  options.working_dir = work;
  options.pipe_stdin = false;
  auto child = launcher_.launch("bin\\probe.exe", {"sleep", "0", "made.txt"}, options);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->wait()->code, 0);
  EXPECT_TRUE(fs::exists(work / L"made.txt")) << "the child did not run in the working folder";
}

TEST_F(Launcher, AWaitWithALimitThenEndTreeKills) {
  const fs::path late = root_ / L"late.txt";
  auto child = launcher_.launch(child_probe(), {"sleep", "60000", utf8(late)}, {});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(launcher_.running(), std::vector<ProcessId>{child->pid()});
  const auto early = child->wait_exit(200ms);
  // Two answers in one: the result itself says the wait worked, the bool inside says whether the
  // process has exited.
  ASSERT_TRUE(early) << early.error();
  EXPECT_FALSE(*early);
  child->end_tree();
  // A zero limit only looks, so this holds only if the process was already dead when end_tree
  // returned.
  EXPECT_TRUE(*child->wait_exit(0ms)) << "end_tree returned before the process was dead";
  const auto status = child->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->code) << "a killed process reports no exit code";
  EXPECT_TRUE(launcher_.running().empty());
}

TEST_F(Launcher, EndTreeReachesAGrandchildWhoseParentExited) {
  const fs::path late = root_ / L"grandchild.txt";
  auto child = launcher_.launch(child_probe(), {"spawn", "3000", utf8(late)}, {});
  ASSERT_TRUE(child) << child.error();
  // The grandchild may hold the output too (Wine hands it the standard
  // handles), so the id's line is read, not the output to its end.
  Stream out = child->take_stdout();
  std::string id;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Reading one byte at a time ends the loop right at the line break, without needing more output
  // or the stream's end.
  char c = 0;
  while (id.find('\n') == std::string::npos) {
    const auto r = out.read(std::span(&c, 1), deadline);
    ASSERT_EQ(r.status, Stream::Status::Data) << "no id came: " << id;
    id += c;
  }
  // With the parent gone, the grandchild can no longer be reached through a living parent, which
  // is the case under test.
  ASSERT_TRUE(*child->wait_exit(30s));
  // The handle is opened before the kill: it keeps the id from being reused and can still be asked
  // once the process is dead. stoul stops at the line break.
  const win::Handle grandchild(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(id))));
  ASSERT_TRUE(grandchild) << "the grandchild is not running";
  ASSERT_EQ(::WaitForSingleObject(grandchild.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  child->end_tree();
  EXPECT_EQ(::WaitForSingleObject(grandchild.get(), 0), WAIT_OBJECT_0) << "the grandchild outlived end_tree";
  // The grandchild would write its file after 3000 ms; waiting 3500 ms more makes its absence
  // meaningful.
  std::this_thread::sleep_for(3500ms);
  EXPECT_FALSE(fs::exists(late)) << "the grandchild went on running";
  const auto status = child->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->code, 0) << "the parent had exited on its own before the kill";
}

TEST_F(Launcher, ADroppedLaunchRunsOnAndIsForgottenWhenItExits) {
  const fs::path made = root_ / L"made.txt";
  {
    auto child = launcher_.launch(child_probe(), {"sleep", "300", utf8(made)}, {});
    ASSERT_TRUE(child) << child.error();
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Both conditions are polled, since the file appears before the process has exited and been
  // forgotten.
  while ((!fs::exists(made) || !launcher_.running().empty()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(fs::exists(made)) << "dropping the launch ended it";
  EXPECT_TRUE(launcher_.running().empty()) << "the exited launch is still noted";
}

TEST_F(Launcher, UnknownIdsAreLeftAlone) {
  launcher_.end_tree(0);
  // The test's own id names a live process this launcher didn't start; acting on it would end the
  // test run.
  launcher_.end_tree(::GetCurrentProcessId());
  EXPECT_FALSE(launcher_.wait_exit(::GetCurrentProcessId(), 0ms));
  EXPECT_FALSE(launcher_.reap(::GetCurrentProcessId()));
  launcher_.release(::GetCurrentProcessId());
  for (const char* bad : {"", "-x"}) {
    const auto child = launcher_.launch(bad, {}, {});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "not a program name: " + std::string(bad));
  }
}

TEST_F(Launcher, EndAllEndsRunningLaunchesAndRefusesLaterOnes) {
  auto child = launcher_.launch(child_probe(), {"sleep", "60000", utf8(root_ / L"x.txt")}, {});
  ASSERT_TRUE(child) << child.error();
  launcher_.end_all();
  EXPECT_TRUE(launcher_.running().empty());
  // No status is left to collect, so a wait after end_all gives an error rather than an exit code.
  EXPECT_FALSE(child->wait()) << "end_all reaps the launches itself";
  const auto later = launcher_.launch(child_probe(), {"echo", "0"}, {});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "the program is ending");
}

// A missing program is not a launch error here: the launch succeeds, gives no output and ends with
// 127, the shells' code for a command not found.
TEST_F(Launcher, AProgramPathDoesNotHoldRunsAndEndsWith127) {
  auto child = launcher_.launch("orvane-surely-not-installed", {"--version"}, {});
  ASSERT_TRUE(child) << child.error();
  Stream out = child->take_stdout();
  EXPECT_EQ(read_all(out), "");
  const auto status = child->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->code, 127);
}

// The CLI found through Path, as a program and as an npm-style batch file.
class LaunchClaude : public Launcher {
 protected:
  void SetUp() override {
    Launcher::SetUp();
    // The same probe stands in for both claude.exe and node.exe, so whichever gets started records
    // its arguments. cli.js can stay empty because nothing interprets it.
    const fs::path probe = module_folder() / L"argv_probe.exe";
    fs::create_directories(root_ / L"exe");
    fs::create_directories(root_ / L"npm");
    fs::copy_file(probe, root_ / L"exe" / L"claude.exe");
    fs::copy_file(probe, root_ / L"npm" / L"node.exe");
    write_file(root_ / L"npm" / L"cli.js", "");
    write_file(root_ / L"npm" / L"claude.cmd", "@ECHO off\r\nSETLOCAL\r\n\"%~dp0\\node.exe\" \"%~dp0\\cli.js\" %*\r\n");
    argv_file_ = root_ / L"argv.bin";
    ::SetEnvironmentVariableW(L"ORVANE_ARGV_FILE", argv_file_.c_str());
    wchar_t path[32767];
    const DWORD n = ::GetEnvironmentVariableW(L"PATH", path, 32767);
    saved_path_ = std::wstring(path, n);
  }
  // The environment belongs to the whole process, so it is put back or later tests would search
  // the fake folders.
  void TearDown() override {
    ::SetEnvironmentVariableW(L"PATH", saved_path_.c_str());
    ::SetEnvironmentVariableW(L"ORVANE_ARGV_FILE", nullptr);
    Launcher::TearDown();
  }

  // The folder goes in front so that a CLI installed on the machine isn't found first; building on
  // the saved value keeps repeated calls from piling up.
  void use_path(const fs::path& folder) {
    ::SetEnvironmentVariableW(L"PATH", (folder.native() + L";" + saved_path_).c_str());
  }

  // What the probe recorded: the file it ran from, then its arguments.
  std::vector<std::string> run_claude(const std::vector<std::string>& args) {
    auto child = launcher_.launch_claude(args);
    EXPECT_TRUE(child) << child.error();
    if (!child) return {};
    EXPECT_FALSE(child->take_stdin().close());
    Stream out = child->take_stdout();
    // The output is drained and the exit awaited before the file is read, so the record is
    // complete.
    read_all(out);
    EXPECT_EQ(child->wait()->code, 0);
    std::ifstream in(argv_file_, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> records;
    // Each record ends with a NUL, so "a\0\0b\0" gives "a", "" and "b": empty arguments survive,
    // and an unterminated tail is dropped.
    for (size_t start = 0; start < all.size();) {
      const size_t nul = all.find('\0', start);
      if (nul == std::string::npos) break;
      records.push_back(all.substr(start, nul - start));
      start = nul + 1;
    }
    return records;
  }

  fs::path argv_file_;
  std::wstring saved_path_;
};

TEST_F(LaunchClaude, AProgramGetsEveryArgumentUnchanged) {
  use_path(root_ / L"exe");
  // Among the hard cases, the trailing backslash would escape a closing quote if not doubled, and
  // the empty argument vanishes unless quoted.
  const std::vector<std::string> args = {"-p",        "a & b",       "x|y",        "^caret^",        "100%",
                                         "%PATH%",    "hi!",         "!PATH!",     "say \"hi\" now", "",
                                         "C:\\R&D\\", "two  spaces", "caf\xC3\xA9"};
  const auto records = run_claude(args);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(fs::path(win::to_wide(records[0])).filename(), L"claude.exe");
  EXPECT_EQ(std::vector<std::string>(records.begin() + 1, records.end()), args);
}

TEST_F(LaunchClaude, ABatchFileGetsWhatItCanCarryAndTheRestIsRefused) {
  use_path(root_ / L"npm");
  const std::vector<std::string> args = {"--add-dir", "C:\\R&D", "a|b", "x^y", "(paren) <in>", "two words", ""};
  const auto records = run_claude(args);
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(fs::path(win::to_wide(records[0])).filename(), L"node.exe");
  // Two records precede the arguments here, node.exe's own path and the cli.js path the batch file
  // adds, so seven arguments make nine records.
  EXPECT_EQ(std::vector<std::string>(records.begin() + 2, records.end()), args);

  // Quoting doesn't help with these in cmd: percent signs expand inside quotes too, exclamation
  // marks do under delayed expansion, and a quote ends the quoting.
  for (const std::string arg : {"100%", "hi!", "say \"hi\""}) {
    const auto child = launcher_.launch_claude({"--resume", arg});
    ASSERT_FALSE(child) << arg;
    EXPECT_NE(child.error().find("cannot be passed to the command interpreter unchanged"), std::string::npos)
        << child.error();
  }
  EXPECT_TRUE(launcher_.running().empty());
}

}  // namespace
}  // namespace orv
