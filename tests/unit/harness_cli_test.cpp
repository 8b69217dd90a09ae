// The CLI launcher, the standard-input feed, the line reader and the Windows
// command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "harness/cli.h"
#include "harness/windows_cmdline.h"
#include "harness_test_support.h"
#include "lib/process.h"
#include "platform/linux/process_posix.h"
#include "support.h"

namespace orv {
namespace {

using test::FakeClaude;
using test::ScopedEnv;
using test::TempDir;

std::string read_to_end(int fd) {
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  return all;
}

int exit_code(ChildProcess& child) {
  const auto status = child.wait();
  return status && status->code ? *status->code : -1;
}

TEST(Launcher, ArgumentsReachTheToolUnchangedAndStartNothingElse) {
  posix::PosixProcessLauncher processes;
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
  auto child = processes.launch_claude(LaunchOptions{.args = args, .working_dir = dir.path()});
  ASSERT_TRUE(child) << child.error();
  (void)feed_stdin(child->take_stdin(), "");
  UniqueFd out = child->take_stdout();
  read_to_end(out.get());
  EXPECT_EQ(exit_code(*child), 0);

  EXPECT_EQ(fake.argv(), args);
  EXPECT_EQ(fake.cwd(), dir.path().string());
  EXPECT_FALSE(std::filesystem::exists(canary));
}

TEST(Launcher, AMissingToolIsExit127WithAnEmptyStreamNotALaunchError) {
  posix::PosixProcessLauncher processes;
  ScopedEnv env;
  env.set("PATH", test::path_without_claude());
  auto child = processes.launch_claude(LaunchOptions{.args = {"-p"}});
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(feed_stdin(child->take_stdin(), std::string(200000, 'x')));  // nobody reads it: still no failure
  UniqueFd out = child->take_stdout();
  EXPECT_EQ(read_to_end(out.get()), "");
  EXPECT_EQ(exit_code(*child), 127);
}

TEST(Launcher, AWorkingFolderThatIsGoneIsALaunchError) {
  posix::PosixProcessLauncher processes;
  TempDir dir;
  auto child = processes.launch_claude(LaunchOptions{.args = {}, .working_dir = dir.path() / "missing"});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory");
}

TEST(Launcher, TheChildRunsInAProcessGroupOfItsOwn) {
  posix::PosixProcessLauncher processes;
  TempDir dir;
  FakeClaude fake(dir.path() / "rec", "hang");
  const std::string m = test::unique_marker();
  test::MarkedCleanup cleanup(m);
  fake.set("FAKE_CLAUDE_MARKER", m);
  auto child = processes.launch_claude(LaunchOptions{.args = {"-p"}});
  ASSERT_TRUE(child);
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  EXPECT_NE(::getpgid(child->pid()), ::getpgrp());
  (void)feed_stdin(child->take_stdin(), "hi");
  ASSERT_TRUE(test::wait_for_marked(m, 3));
  child->kill_and_wait();
  EXPECT_TRUE(test::live_with_marker(m).empty());
}

TEST(Launcher, WaitExitHonoursItsLimitAndKeepsTheIdUntilReaped) {
  posix::PosixProcessLauncher processes;
  ScopedEnv env;
  env.set("PATH", test::path_without_claude());
  auto child = processes.launch_claude(LaunchOptions{.args = {}});
  ASSERT_TRUE(child);
  UniqueFd in = child->take_stdin();  // held open: the shell still exits (no tool)
  const auto exited = child->wait_exit(std::chrono::seconds(10));
  ASSERT_TRUE(exited);
  EXPECT_TRUE(*exited);
  EXPECT_EQ(::kill(child->pid(), 0), 0);  // a zombie still holds the id
  EXPECT_EQ(exit_code(*child), 127);

  TempDir dir;
  FakeClaude fake(dir.path() / "rec", "stream-ok");
  auto waiting = processes.launch_claude(LaunchOptions{.args = {"-p"}});  // reads standard input until it closes
  ASSERT_TRUE(waiting);
  UniqueFd keep = waiting->take_stdin();
  const auto start = std::chrono::steady_clock::now();
  const auto timed_out = waiting->wait_exit(std::chrono::milliseconds(200));
  ASSERT_TRUE(timed_out);
  EXPECT_FALSE(*timed_out);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  keep.reset();
  EXPECT_EQ(exit_code(*waiting), 0);
}

// The registry belongs to its launcher: ending one launcher's runs leaves
// another's alone, and a run dropped while it goes on is still reaped after its
// launcher is gone.
TEST(Launcher, EachLauncherKeepsItsOwnLaunches) {
  TempDir dir;
  FakeClaude fake(dir.path() / "rec", "stream-ok");  // reads standard input until it closes
  posix::PosixProcessLauncher ending, going_on;
  auto ended = ending.launch_claude(LaunchOptions{.args = {"-p"}});
  auto running = going_on.launch_claude(LaunchOptions{.args = {"-p"}});
  ASSERT_TRUE(ended);
  ASSERT_TRUE(running);
  UniqueFd keep_ended = ended->take_stdin(), keep_running = running->take_stdin();
  EXPECT_EQ(ending.running(), std::vector<int>{ended->pid()});
  EXPECT_EQ(going_on.running(), std::vector<int>{running->pid()});

  ending.end_all();
  EXPECT_TRUE(ending.running().empty());
  EXPECT_FALSE(ended->wait());  // reaped by the end already
  const auto refused = ending.launch_claude(LaunchOptions{.args = {"--version"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the program is ending");
  EXPECT_EQ(going_on.running(), std::vector<int>{running->pid()});
  const auto still = running->wait_exit(std::chrono::milliseconds(0));
  ASSERT_TRUE(still);
  EXPECT_FALSE(*still);
  keep_running.reset();
  EXPECT_EQ(exit_code(*running), 0);
  EXPECT_TRUE(going_on.running().empty());

  int dropped = -1;
  UniqueFd keep_dropped;
  {
    posix::PosixProcessLauncher short_lived;
    auto child = short_lived.launch_claude(LaunchOptions{.args = {"-p"}});
    ASSERT_TRUE(child);
    dropped = child->pid();
    keep_dropped = child->take_stdin();
  }
  keep_dropped.reset();  // the run ends after its launcher
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::kill(dropped, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(::kill(dropped, 0), 0) << "the dropped run was never reaped";
}

TEST(Feed, WritesEverythingThenCloses) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  const std::string big(1 << 20, 'q');  // far more than a pipe holds
  std::string got;
  std::thread reader([&] { got = read_to_end(read_end.get()); });
  EXPECT_TRUE(feed_stdin(UniqueFd(fds[1]), "  " + big + " é\n"));
  reader.join();  // only returns because the write end was closed
  EXPECT_EQ(got, "  " + big + " é\n");
}

TEST(Feed, AReaderThatIsGoneIsNoFailureAndNoSignal) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  EXPECT_TRUE(feed_stdin(UniqueFd(fds[1]), "hello"));  // SIGPIPE would have ended the test program
}

// Runs the line reader over bytes written to a pipe, `piece` bytes a write.
// A skipped line shows as kSkipped.
const std::string kSkipped = "<skipped>";
struct ReadOutcome {
  std::vector<std::string> lines;
  std::string error;
};
ReadOutcome read_lines(const std::string& bytes, size_t max_line = kMaxCliLineBytes, size_t piece = 7) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  std::thread writer([&, w = UniqueFd(fds[1])] {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(w.get(), bytes.data() + done, std::min<size_t>(piece, bytes.size() - done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  });
  LineReader reader(read_end.get(), max_line);
  ReadOutcome out;
  for (;;) {
    const auto next = reader.next();
    if (next == LineReader::Next::Line) {
      out.lines.push_back(reader.line());
      continue;
    }
    if (next == LineReader::Next::TooLong) {
      out.lines.push_back(kSkipped);
      continue;
    }
    if (next == LineReader::Next::Error) out.error = reader.error();
    break;
  }
  writer.join();
  return out;
}

TEST(LineReader, SplitsLinesLikeTheStreamExpects) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
    std::string error;
  };
  const std::string bad = "stream did not contain valid UTF-8";
  const std::vector<Case> cases = {
      {"", {}, ""},
      {"a\nb\n", {"a", "b"}, ""},
      {"a\r\nb\r\n", {"a", "b"}, ""},
      {"last without newline", {"last without newline"}, ""},
      {"a\n\n\nb", {"a", "", "", "b"}, ""},
      {"cr\rinside\n", {"cr\rinside"}, ""},
      {"only \\r at the end\r", {"only \\r at the end\r"}, ""},
      {"\r\n", {""}, ""},
      {"é ✓ 😀\n", {"é ✓ 😀"}, ""},
      {"good\nbad \xff\nnever\n", {"good"}, bad},
      {"\xe2\x82\n", {}, bad},
      {std::string(200000, 'z') + "\n", {std::string(200000, 'z')}, ""},
  };
  for (const auto& c : cases) {
    const auto got = read_lines(c.bytes);
    EXPECT_EQ(got.lines, c.lines) << c.bytes.substr(0, 40);
    EXPECT_EQ(got.error, c.error) << c.bytes.substr(0, 40);
  }
}

TEST(LineReader, ALineOverTheBoundIsSkippedWhateverItHoldsAndTheNextOnesFollow) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // A bound of 8 bytes.
  const std::vector<Case> cases = {
      {"12345678\n", {"12345678"}},
      {"12345678\r\n", {"12345678"}},  // the "\r" of "\r\n" is not the line's
      {"12345678", {"12345678"}},
      {"123456789\nnext\n", {kSkipped, "next"}},
      {"123456789\r\nnext", {kSkipped, "next"}},
      {"a\n" + std::string(100000, 'l') + "\nb\n", {"a", kSkipped, "b"}},
      {"123456789", {kSkipped}},
      {"123456789\n987654321\n\n", {kSkipped, kSkipped, ""}},
      {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\nok\n", {kSkipped, "ok"}},  // never examined: no UTF-8 error
      {"1234567\xff\n", {}},                                             // within the bound it is
  };
  for (const size_t piece : {size_t{3}, size_t{1} << 20}) {
    for (const auto& c : cases) {
      const auto got = read_lines(c.bytes, 8, piece);
      EXPECT_EQ(got.lines, c.lines) << c.bytes.substr(0, 40) << " in pieces of " << piece;
      EXPECT_EQ(got.error, c.lines.empty() ? "stream did not contain valid UTF-8" : "") << c.bytes.substr(0, 40);
    }
  }
}

// A line without end: the reader keeps no more than the bound of it however
// much comes, says so once, and still honours its deadline while it drops
// the rest.
TEST(LineReader, AnEndlessLineIsDroppedAsItComes) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  constexpr size_t kFlood = size_t{256} << 20;
  std::atomic<bool> go_on{false};
  std::thread writer([&, w = UniqueFd(fds[1])] {
    const std::string chunk(1 << 16, 'x');
    for (size_t done = 0; done < kFlood; done += chunk.size()) {
      if (write_all(w.get(), chunk)) return;
    }
    while (!go_on) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)write_all(w.get(), "still the same line\nafter\n");
  });
  test::reset_peak_memory();
  const size_t before = test::resident_memory_bytes();
  LineReader reader(read_end.get(), 1 << 16);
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

TEST(CliOutputExcerpt, KeepsShortTextAndCutsLongTextToAHead) {
  EXPECT_EQ(cli_output_excerpt(""), "");
  EXPECT_EQ(cli_output_excerpt("syntax error; last read: 'x'"), "syntax error; last read: 'x'");
  EXPECT_EQ(cli_output_excerpt(std::string(300, 'a')), std::string(300, 'a'));
  EXPECT_EQ(cli_output_excerpt(std::string(301, 'a')), std::string(300, 'a') + "\u2026");
  EXPECT_EQ(cli_output_excerpt(std::string(100000000, 'b')), std::string(300, 'b') + "\u2026");
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += "\xF0\x9F\x98\x80";  // four bytes each
  EXPECT_EQ(cli_output_excerpt(wide), wide.substr(0, 1200) + "\u2026");
  EXPECT_EQ(cli_output_excerpt("bad \xff"), "bad \xEF\xBF\xBD");
  EXPECT_EQ(size_text(kMaxCliLineBytes), "8 MiB");
}

TEST(LineReader, ADeadlineEndsTheWaitAndReadingCanGoOn) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  LineReader reader(read_end.get());
  ASSERT_EQ(::write(write_end.get(), "par", 3), 3);
  EXPECT_EQ(reader.next(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)), LineReader::Next::TimedOut);
  ASSERT_EQ(::write(write_end.get(), "tial\n", 5), 5);
  EXPECT_EQ(reader.next(std::chrono::steady_clock::now() + std::chrono::seconds(5)), LineReader::Next::Line);
  EXPECT_EQ(reader.line(), "partial");
  write_end.reset();
  EXPECT_EQ(reader.next(), LineReader::Next::End);
}

TEST(VersionProbe, ReportsTrimmedOutputOnlyForExitZero) {
  posix::PosixProcessLauncher processes;
  TempDir dir;
  FakeClaude fake(dir.path() / "rec");
  fake.set("FAKE_CLAUDE_VERSION", "  9.8.7 (Fake Claude)\r\n");  // with 140 KB on standard error
  EXPECT_EQ(probe_version(processes), "9.8.7 (Fake Claude)");
  EXPECT_EQ(fake.argv(), std::vector<std::string>{"--version"});
  fake.set("FAKE_CLAUDE_VERSION", "bad \xff byte");
  EXPECT_EQ(probe_version(processes), "bad \xEF\xBF\xBD byte");
  fake.scenario("version-fails");
  EXPECT_EQ(probe_version(processes), std::nullopt);

  ScopedEnv env;
  env.set("PATH", test::path_without_claude());
  EXPECT_EQ(probe_version(processes), std::nullopt);
}

TEST(Models, OnlyTheThreeExactNamesApply) {
  for (const char* m : {"opus", "sonnet", "haiku"}) EXPECT_TRUE(model_applies(std::string(m))) << m;
  for (const char* m : {"default", "Opus", "SONNET", "", " haiku", "opus ", "claude-opus-4"}) {
    EXPECT_FALSE(model_applies(std::string(m))) << m;
  }
  EXPECT_FALSE(model_applies(std::nullopt));
}

TEST(WindowsCommandLine, QuotesThenEscapesForTheCommandInterpreter) {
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
  std::string expected = "cmd /C claude";
  for (const auto& c : cases) {
    EXPECT_EQ(windows_quote_arg(c.arg), c.quoted) << c.arg;
    EXPECT_EQ(cmd_escape(windows_quote_arg(c.arg)), c.line_part) << c.arg;
    args.push_back(c.arg);
    expected += " " + c.line_part;
  }
  EXPECT_EQ(windows_command_line(args), expected);
  EXPECT_EQ(windows_command_line({}), "cmd /C claude");
}

}  // namespace
}  // namespace orv
