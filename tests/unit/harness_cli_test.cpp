// The process launcher of this system as the harness uses it, the line
// reader's bound under a flood, and the version probe.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/stream.h"
#include "harness/cli.h"
#include "harness_test_support.h"
#include "lib/process.h"
#include "stream_support.h"
#include "support.h"

namespace orv {
namespace {

using test::FakeClaude;
using test::ScopedEnv;
using test::TempDir;

using test::read_to_end;

using Launcher = test::SystemProcesses;

int system_pid(const ChildProcess& child) { return static_cast<int>(child.pid()); }

// Whether a process id still names a process, one that has ended but is not
// reaped included (a zombie on POSIX, a process still held open on Windows).
bool id_in_use(int pid) {
#ifdef _WIN32
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process) return false;
  ::CloseHandle(process);
  return true;
#else
  return ::kill(pid, 0) == 0;
#endif
}

// Gives -1 when waiting fails or the status carries no exit code, a value no real exit code on
// this platform has.
int exit_code(ChildProcess& child) {
  const auto status = child.wait();
  return status && status->code ? *status->code : -1;
}

TEST(Launcher, ArgumentsReachTheToolUnchangedAndStartNothingElse) {
  Launcher processes;
  TempDir dir;
  FakeClaude fake(dir.path() / "rec");
  const std::string canary = (dir.path() / "canary").string();
  const std::vector<std::string> args = {"a&touch " + canary,
                                         "x|touch " + canary,
                                         "; touch " + canary,
                                         "$(touch " + canary + ")",
                                         "`touch " + canary + "`",
                                         "(sub)",
                                         "say \"hi\"",
                                         "it's",
                                         "two words",
                                         "line\nbreak",
                                         "-leading-dash",
                                         "--resume",
                                         "",
                                         "^%PATH%!",
                                         "<in >out",
                                         "\\back\\slash\\",
                                         "$HOME",
                                         "*"};
  auto child = processes.launch_claude(args, LaunchOptions{.working_dir = dir.path()});
  ASSERT_TRUE(child) << child.error();
  (void)feed_stdin(child->take_stdin(), "");
  Stream out = child->take_stdout();
  read_to_end(out);
  EXPECT_EQ(exit_code(*child), 0);

  EXPECT_EQ(fake.argv(), args);
  EXPECT_EQ(fake.cwd(), dir.path().string());
  EXPECT_FALSE(std::filesystem::exists(canary));
}

TEST(Launcher, AMissingToolIsExit127WithAnEmptyStreamNotALaunchError) {
  Launcher processes;
  ScopedEnv env;
  env.set("PATH", test::path_without_claude());
  auto child = processes.launch_claude({"-p"});
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(feed_stdin(child->take_stdin(), std::string(200000, 'x')));  // nobody reads it: still no failure
  Stream out = child->take_stdout();
  EXPECT_EQ(read_to_end(out), "");
  EXPECT_EQ(exit_code(*child), 127);
}

// Any program, not only the CLI: found through PATH, or at the path it names,
// with its arguments as they stand; a missing one runs as the CLI's does.
TEST(Launcher, StartsAnyProgramByNameOrPath) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX programs; the Windows launcher's own tests start Windows programs";
#endif
  Launcher processes;
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string output;
    int code;
  };
  const std::vector<Case> cases = {
      {"printf", {"%s|", "two words", "$HOME", "-n", "", "'q'"}, "two words|$HOME|-n||'q'|", 0},
      {"/bin/sh", {"-c", "echo \"$0:$1\"", "zero", "one"}, "zero:one\n", 0},
      {"sh", {"-c", "exit 3"}, "", 3},
      {"orvane-no-such-program", {"x"}, "", 127},
      {"/nonexistent/orvane-program", {}, "", 127},
  };
  for (const auto& c : cases) {
    auto child = processes.launch(c.program, c.args, LaunchOptions{.pipe_stdin = false});
    ASSERT_TRUE(child) << c.program << ": " << child.error();
    EXPECT_FALSE(child->take_stdin()) << c.program;
    Stream out = child->take_stdout();
    EXPECT_EQ(read_to_end(out), c.output) << c.program;
    EXPECT_EQ(exit_code(*child), c.code) << c.program;
  }
  for (const std::string bad : {"", "-c", "--version"}) {
    const auto refused = processes.launch(bad, {"echo", "started"}, {});
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "not a program name: " + bad);
  }
  EXPECT_TRUE(processes.running().empty());
}

TEST(Launcher, AWorkingFolderThatIsGoneIsALaunchError) {
  Launcher processes;
  TempDir dir;
  auto child = processes.launch_claude({}, LaunchOptions{.working_dir = dir.path() / "missing"});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), test::system_text(ENOENT, 267 /* ERROR_DIRECTORY */));
}

TEST(Launcher, TheChildRunsInAProcessGroupOfItsOwn) {
  Launcher processes;
  TempDir dir;
  FakeClaude fake(dir.path() / "rec", "hang");
  const std::string m = test::unique_marker();
  test::MarkedCleanup cleanup(m);
  fake.set("FAKE_CLAUDE_MARKER", m);
  auto child = processes.launch_claude({"-p"});
  ASSERT_TRUE(child);
#ifndef _WIN32  // Windows has its job object instead, which kill_and_wait ends below
  EXPECT_EQ(::getpgid(system_pid(*child)), system_pid(*child));
  EXPECT_NE(::getpgid(system_pid(*child)), ::getpgrp());
#endif
  (void)feed_stdin(child->take_stdin(), "hi");
  ASSERT_TRUE(test::wait_for_marked(m, 3));
  child->kill_and_wait();
  EXPECT_TRUE(test::live_with_marker(m).empty());
}

TEST(Launcher, WaitExitHonoursItsLimitAndKeepsTheIdUntilReaped) {
  Launcher processes;
  ScopedEnv env;
  env.set("PATH", test::path_without_claude());
  auto child = processes.launch_claude({});
  ASSERT_TRUE(child);
  Stream in = child->take_stdin();  // held open: the shell still exits (no tool)
  const auto exited = child->wait_exit(std::chrono::seconds(10));
  ASSERT_TRUE(exited);
  EXPECT_TRUE(*exited);
  EXPECT_TRUE(id_in_use(system_pid(*child)));  // not reaped: the id is still held
  EXPECT_EQ(exit_code(*child), 127);

  TempDir dir;
  FakeClaude fake(dir.path() / "rec", "stream-ok");
  auto waiting = processes.launch_claude({"-p"});  // reads standard input until it closes
  ASSERT_TRUE(waiting);
  Stream keep = waiting->take_stdin();
  const auto start = std::chrono::steady_clock::now();
  const auto timed_out = waiting->wait_exit(std::chrono::milliseconds(200));
  ASSERT_TRUE(timed_out);
  EXPECT_FALSE(*timed_out);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  (void)keep.close();
  EXPECT_EQ(exit_code(*waiting), 0);
}

// The registry belongs to its launcher: ending one launcher's runs leaves
// another's alone, and a run dropped while it goes on is still reaped after its
// launcher is gone.
TEST(Launcher, EachLauncherKeepsItsOwnLaunches) {
  TempDir dir;
  FakeClaude fake(dir.path() / "rec", "stream-ok");  // reads standard input until it closes
  Launcher ending, going_on;
  auto ended = ending.launch_claude({"-p"});
  auto running = going_on.launch_claude({"-p"});
  ASSERT_TRUE(ended);
  ASSERT_TRUE(running);
  Stream keep_ended = ended->take_stdin(), keep_running = running->take_stdin();
  EXPECT_EQ(ending.running(), std::vector<ProcessId>{ended->pid()});
  EXPECT_EQ(going_on.running(), std::vector<ProcessId>{running->pid()});

  ending.end_all();
  EXPECT_TRUE(ending.running().empty());
  EXPECT_FALSE(ended->wait());  // reaped by the end already
  const auto refused = ending.launch_claude({"--version"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the program is ending");
  EXPECT_EQ(going_on.running(), std::vector<ProcessId>{running->pid()});
  const auto still = running->wait_exit(std::chrono::milliseconds(0));
  ASSERT_TRUE(still);
  EXPECT_FALSE(*still);
  (void)keep_running.close();
  EXPECT_EQ(exit_code(*running), 0);
  EXPECT_TRUE(going_on.running().empty());

  int dropped = -1;
  Stream keep_dropped;
  {
    Launcher short_lived;
    auto child = short_lived.launch_claude({"-p"});
    ASSERT_TRUE(child);
    dropped = system_pid(*child);
    keep_dropped = child->take_stdin();
  }
  (void)keep_dropped.close();  // the run ends after its launcher
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (id_in_use(dropped) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(id_in_use(dropped)) << "the dropped run was never reaped";
}

// A line without end: the reader keeps no more than the bound of it however
// much comes, says so once, and still honours its deadline while it drops
// the rest.
TEST(LineReader, AnEndlessLineIsDroppedAsItComes) {
  auto pipe = make_pipe();
  ASSERT_TRUE(pipe) << pipe.error();
  constexpr size_t kFlood = size_t{256} << 20;
  std::atomic<bool> go_on{false};
  std::thread writer([&, w = std::move(pipe->write)]() mutable {
    const std::string chunk(1 << 16, 'x');
    for (size_t done = 0; done < kFlood; done += chunk.size()) {
      if (w.write_all(chunk)) return;
    }
    while (!go_on) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)w.write_all("still the same line\nafter\n");
  });
  test::reset_peak_memory();
  const size_t before = test::resident_memory_bytes();
  LineReader reader(pipe->read, 1 << 16);
  const auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(20); };
  EXPECT_EQ(reader.next(deadline()), LineReader::Next::TooLong);
  // Everything the writer sends before it waits is read and dropped; then the
  // deadline ends the wait.
  EXPECT_EQ(reader.next(std::chrono::steady_clock::now() + std::chrono::milliseconds(300)), LineReader::Next::TimedOut);
  const size_t peak = test::peak_memory_bytes();
  go_on = true;
  EXPECT_EQ(reader.next(deadline()), LineReader::Next::Line);
  EXPECT_EQ(reader.line(), "after");
  writer.join();
  EXPECT_EQ(reader.next(deadline()), LineReader::Next::End);
  EXPECT_LT(peak, before + (size_t{16} << 20)) << "peak " << peak << " after " << before;
}

TEST(VersionProbe, ReportsTrimmedOutputOnlyForExitZero) {
  Launcher processes;
  TempDir dir;
  FakeClaude fake(dir.path() / "rec");
  fake.set("FAKE_CLAUDE_VERSION", "  9.8.7 (Fake Claude)\r\n");  // with 140 KB on standard error
  EXPECT_EQ(probe_version(processes), "9.8.7 (Fake Claude)");
  EXPECT_EQ(fake.argv(), std::vector<std::string>{"--version"});
#ifndef _WIN32  // Windows' environment is UTF-16 text: no byte that is not UTF-8 reaches the fake
  fake.set("FAKE_CLAUDE_VERSION", "bad \xff byte");
  EXPECT_EQ(probe_version(processes), "bad \xEF\xBF\xBD byte");
#endif
  fake.scenario("version-fails");
  EXPECT_EQ(probe_version(processes), std::nullopt);

  ScopedEnv env;
  env.set("PATH", test::path_without_claude());
  EXPECT_EQ(probe_version(processes), std::nullopt);
}

}  // namespace
}  // namespace orv
