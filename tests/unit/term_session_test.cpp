// Terminal sessions with a real shell in a real pseudo terminal: output,
// input, size, ending the shell's process tree, and which endings are
// announced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "app/dispatch.h"
#include "harness_term/commands.h"
#include "harness_term/output_gate.h"
#include "harness_term/recent_input.h"
#include "harness_term/terminal.h"
#include "lib/services.h"
#include "platform/posix/pty_posix.h"
#include "support.h"

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::RecordingEvents;
using test::TempDir;
using test::TestServices;

// Runs the terminal commands against a real /bin/sh and watches the result from two sides: the
// events recorded by the test services, and the processes as /proc shows them. The shell works on
// its own time, so the tests poll with a limit for what must happen, and sleep a short while
// before checking that nothing more did. The reader tests leave the shell out and call pump_output
// over plain pipes, where the test decides how many bytes are there, how far behind the pages are
// and when the input ends. Sessions are reached through the shared terminal state, whose mutex is
// held for each direct look at it.
struct ProcState {
  int ppid = 0;
  char state = '?';
};

// Gives nullopt when the process is gone, also when it vanishes between being listed and being
// read.
std::optional<ProcState> proc_state(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name stands in parentheses and may itself hold spaces or a closing one, so the
  // last ")" marks its end. From "12 (a) b) S 7" the text two places further on is "S 7": state S,
  // parent 7.
  const size_t close = line.rfind(')');
  std::istringstream rest(line.substr(close + 2));
  ProcState s;
  rest >> s.state >> s.ppid;
  return s;
}

// Gone, or a zombie nobody has reaped yet: either way it runs no more.
bool ended(int pid) {
  const auto s = proc_state(pid);
  return !s || s->state == 'Z' || s->state == 'X';
}

// Direct children only, as a snapshot: a process started during the scan may be missed, so callers
// poll until they see what they wait for.
std::vector<int> children_of(int parent) {
  std::vector<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // /proc also holds entries that are not processes, and std::stoi would throw on such names.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    if (const auto s = proc_state(pid); s && s->ppid == parent) out.push_back(pid);
  }
  return out;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it is tried at least once and one that already
  // holds returns without sleeping.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Gives each test its own home folder and services. Environment variables belong to the whole
// process and outlast a test, so SetUp sets them afresh each time.
class TermSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A known shell in a known folder, whatever the machine's user has.
    ::setenv("SHELL", "/bin/sh", 1);
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("ENV");
  }
  // Ends the shell while the services and the home folder still exist; both are destroyed only
  // after this.
  void TearDown() override { close_session(t.state.term); }

  CommandResult call(std::string_view name, const Json& raw = Json::object()) { return t.call(name, raw); }
  void open(unsigned rows = 24, unsigned cols = 80) {
    const auto r = call("term_open", {{"rows", rows}, {"cols", cols}});
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.value().is_null());
  }
  void write(const std::string& data) {
    const auto r = call("term_write", {{"data", data}});
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // Empty when there is no session. The lock is released on return, so the pid may be out of date
  // by the time it is used.
  std::optional<uint32_t> shell_pid() {
    std::lock_guard lock(t.state.term.mutex);
    return t.state.term.session ? t.state.term.session->process_id() : std::nullopt;
  }

  size_t count(std::string_view name) const {
    size_t n = 0;
    for (const auto& [event, payload] : t.events.events()) n += event == name;
    return n;
  }
  // Every output byte so far, in order.
  std::string output(size_t from_event = 0) const {
    // The starting point is an index into the recorded events, not a byte offset: a test notes the
    // number of events and later looks only at what came after.
    std::string out;
    const auto events = t.events.events();
    for (size_t i = from_event; i < events.size(); ++i) {
      if (events[i].first != "terminal://data") continue;
      // Each payload is an array of byte values; the cast turns 195 back into the byte 0xC3.
      for (const auto& b : events[i].second) out += static_cast<char>(b.get<int>());
    }
    return out;
  }
  bool wait_for_output(const std::string& needle, size_t from_event = 0) {
    // Searches the joined output, so text split over two events is still found.
    return wait_until([&] { return output(from_event).find(needle) != std::string::npos; });
  }

  // Declared before the services so that it is destroyed after them.
  TempDir home;
  TestServices t;
};

TEST_F(TermSessionTest, EchoesThroughTheShell) {
  open();
  // The terminal echoes the typed line, which holds the sum and not its result. "hello-42" can
  // therefore come only from the shell having run the command.
  write("echo hello-$((6*7))\n");
  EXPECT_TRUE(wait_for_output("hello-42")) << output();
}

TEST_F(TermSessionTest, SizeFollowsOpenAndResize) {
  // The command echoes as typed; only the shell's answer holds "x<rows> <cols>x".
  const std::string ask = "echo x$(stty size)x\n";
  open(30, 100);
  write(ask);
  EXPECT_TRUE(wait_for_output("x30 100x")) << output();

  ASSERT_TRUE(call("term_resize", {{"rows", 40}, {"cols", 120}}).ok());
  write(ask);
  EXPECT_TRUE(wait_for_output("x40 120x")) << output();

  // Zero is accepted and raised to one in each direction, which the shell then reports as "1 1".
  const auto r = call("term_resize", {{"rows", 0}, {"cols", 0}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value().is_null());
  write(ask);
  EXPECT_TRUE(wait_for_output("x1 1x")) << output();
}

TEST_F(TermSessionTest, OpenWithZeroSizeGivesOneByOne) {
  open(0, 0);
  write("echo x$(stty size)x\n");
  EXPECT_TRUE(wait_for_output("x1 1x")) << output();
}

TEST_F(TermSessionTest, WriteResizeAndCloseWithoutSessionDoNothing) {
  // Run both before the first open and after a close, since the two states must behave alike:
  // success, a null result and no session made.
  const auto check_all_null = [&](const char* when) {
    for (const auto& [name, args] :
         std::vector<std::pair<std::string, Json>>{{"term_write", {{"data", "echo nobody\n"}}},
                                                   {"term_resize", {{"rows", 5}, {"cols", 5}}},
                                                   {"term_close", {}}}) {
      const auto r = call(name, args);
      ASSERT_TRUE(r.ok()) << when << " " << name << ": " << r.error();
      EXPECT_TRUE(r.value().is_null()) << when << " " << name;
    }
    std::lock_guard lock(t.state.term.mutex);
    EXPECT_FALSE(t.state.term.session) << when;
  };
  check_all_null("before any open");
  open();
  ASSERT_TRUE(call("term_close").ok());
  const size_t events = t.events.events().size();
  check_all_null("after close");
  // Leaves time for an event that a reader might still send late; the unchanged count then shows
  // there was none.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(t.events.events().size(), events);
}

TEST_F(TermSessionTest, OpenEndsThePreviousShellsWholeTree) {
  open();
  const auto old_pid = shell_pid();
  ASSERT_TRUE(old_pid);
  const int shell = static_cast<int>(*old_pid);
  // A background job and a foreground program, both still running.
  write("sleep 1000 & sleep 1001\n");
  std::vector<int> children;
  ASSERT_TRUE(wait_until([&] {
    // The list from the last poll is kept, so the very pids seen running are the ones checked
    // after the replacement.
    children = children_of(shell);
    return children.size() >= 2;
  })) << output();
  for (int child : children) ASSERT_FALSE(ended(child));

  open();
  // Checked without waiting: the old shell and its children must have ended by the time term_open
  // returns.
  EXPECT_TRUE(ended(shell));
  for (int child : children) EXPECT_TRUE(ended(child)) << "child " << child;
  const auto new_pid = shell_pid();
  ASSERT_TRUE(new_pid);
  EXPECT_NE(*new_pid, *old_pid);
  EXPECT_FALSE(ended(static_cast<int>(*new_pid)));
}

TEST_F(TermSessionTest, CloseEndsTheShellsWholeTree) {
  open();
  const int shell = static_cast<int>(*shell_pid());
  write("sleep 1000 & sleep 1001\n");
  std::vector<int> children;
  ASSERT_TRUE(wait_until([&] {
    children = children_of(shell);
    return children.size() >= 2;
  }));
  // Calls the function directly instead of the command; as with term_open, the tree must be gone
  // when it returns.
  close_session(t.state.term);
  EXPECT_TRUE(ended(shell));
  for (int child : children) EXPECT_TRUE(ended(child)) << "child " << child;
}

// The shell runs `sleep`, which reads nothing, while a paste arrives: the
// foreground program of the terminal is one that sleep stands for.
class TermPasteTest : public TermSessionTest {
 protected:
  // Starts `sleep <seconds>` in the foreground; its pid.
  int start_sleep(const std::string& seconds) {
    const int shell = static_cast<int>(*shell_pid());
    write("sleep " + seconds + "\n");
    int sleeper = 0;
    // A new child carries the shell's name until it has become sleep, so the name is awaited and
    // not merely a child. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value; on failure the pid is 0.
    EXPECT_TRUE(wait_until([&] {
      for (const int child : children_of(shell)) {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "sleep") sleeper = child;
      }
      return sleeper != 0;
    })) << output();
    return sleeper;
  }
  size_t waiting() {
    std::lock_guard lock(t.state.term.mutex);
    return t.state.term.input ? t.state.term.input->waiting() : 0;
  }
  // 200 KB of ordinary lines; run, each would print "pasted-<n>".
  static std::string paste() {
    std::string text;
    // Stops at the first whole line that reaches 204800 bytes, so the text never ends in the
    // middle of a command.
    for (int i = 0; text.size() < 200 * 1024; ++i) text += "echo pasted-" + std::to_string(i) + "\n";
    return text;
  }
};

TEST_F(TermPasteTest, WriteReturnsWhileTheProgramReadsNothingAndCloseEndsAtOnce) {
  open();
  const int shell = static_cast<int>(*shell_pid());
  // Thirty seconds is long enough for the checks and still finite: a write that blocked until
  // sleep finished would return, and the check on the sleeper would show it.
  const int sleeper = start_sleep("30");
  write(paste());
  // The terminal takes a few kilobytes; the rest waits for the program.
  EXPECT_FALSE(ended(sleeper)) << "term_write returned only once the program had ended";
  // Of the 204800 bytes more than 102400 must still be queued, which leaves ample room for what
  // the terminal itself takes.
  EXPECT_GT(waiting(), 100u * 1024);
  close_session(t.state.term);
  EXPECT_TRUE(ended(sleeper));
  EXPECT_TRUE(ended(shell));
}

TEST_F(TermPasteTest, InterruptDropsThePasteAndStopsTheProgram) {
  open();
  const int sleeper = start_sleep("1000");
  write(paste());
  // Byte 3 is Ctrl-C, which the terminal turns into an interrupt for the foreground program. It
  // works only if it reaches the terminal, hence ahead of the queued paste.
  write("\x03");
  EXPECT_TRUE(wait_until([&] { return ended(sleeper); })) << "the interrupt waited behind the paste";
  EXPECT_EQ(waiting(), 0u);
  const size_t from = t.events.events().size();
  write("echo after-$((6*7))\n");
  ASSERT_TRUE(wait_for_output("after-42", from)) << output(from);
  // The shell echoes the lines the terminal took before the interrupt; it ran none.
  EXPECT_EQ(output().find("\npasted-"), std::string::npos) << output();
}

TEST_F(TermSessionTest, ShellExitingByItselfIsAnnouncedAndStaysStored) {
  open();
  write("exit\n");
  ASSERT_TRUE(wait_until([&] { return count("terminal://exit") == 1; })) << output();
  {
    std::lock_guard lock(t.state.term.mutex);
    EXPECT_TRUE(t.state.term.session);  // until closed or replaced
  }
  const auto events = t.events.events();
  // The exit is the last event, so no output may follow it; its payload is null.
  EXPECT_TRUE(events.back().second.is_null());
  // Cleaning the finished session up announces nothing more.
  ASSERT_TRUE(call("term_close").ok());
  EXPECT_EQ(count("terminal://exit"), 1u);
}

TEST_F(TermSessionTest, SessionsClosedOnPurposeStaySilent) {
  open();
  write("echo first-ready\n");
  ASSERT_TRUE(wait_for_output("first-ready"));
  // The replaced shell prints on its way out; none of it may show.
  write("trap 'echo replaced-late' HUP TERM EXIT; while :; do echo tick; sleep 0.01; done\n");
  // The terminal sends each newline as "\r\n". Two ticks on successive lines prove that the loop
  // is running, which the echo of the typed command could not.
  ASSERT_TRUE(wait_for_output("tick\r\ntick"));

  open();
  // Taken once term_open has returned. From this index on, everything must come from the new
  // shell.
  const size_t after_replace = t.events.events().size();
  write("echo second-ready\n");
  ASSERT_TRUE(wait_for_output("second-ready", after_replace));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count("terminal://exit"), 0u);
  EXPECT_EQ(output(after_replace).find("tick"), std::string::npos);

  ASSERT_TRUE(call("term_close").ok());
  const size_t after_close = t.events.events().size();
  std::this_thread::sleep_for(300ms);
  // After a close the total number of events must stand still, so late output counts as a failure
  // just as an exit does.
  EXPECT_EQ(t.events.events().size(), after_close);
  EXPECT_EQ(count("terminal://exit"), 0u);
}

TEST_F(TermSessionTest, ReplacementShellStillAnnouncesItsOwnExit) {
  open();
  open();
  write("exit\n");
  ASSERT_TRUE(wait_until([&] { return count("terminal://exit") >= 1; }));
  // The wait above ends at the first exit; this pause gives a second one, from the replaced shell,
  // time to appear.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count("terminal://exit"), 1u);
}

TEST_F(TermSessionTest, OutputBytesPassThroughUndecoded) {
  open();
  // One write of 8191 'a' and a two-byte character: it crosses a read boundary.
  write("printf '%s\\303\\251\\n' \"$(head -c 8191 /dev/zero | tr '\\0' a)\"\n");
  // The typed command holds only the escapes for the last two bytes, so its echo cannot match this
  // text.
  const std::string expected = std::string(8191, 'a') + "\xC3\xA9";
  ASSERT_TRUE(wait_for_output(expected));
  for (const auto& [event, payload] : t.events.events()) {
    if (event != "terminal://data") continue;
    EXPECT_GE(payload.size(), 1u);
    // One event carries no more than one read, so a long output has to arrive in several.
    EXPECT_LE(payload.size(), kTermReadBuffer);
  }
}

TEST_F(TermSessionTest, ShellEnvironmentAndFolder) {
  const auto conf = home.path() / ".config" / "environment.d" / "50-test.conf";
  std::filesystem::create_directories(conf.parent_path());
  // One variable is set here alone and one also by the program, so a single line of output shows
  // both the user's value arriving and the program's winning.
  std::ofstream(conf) << "ORVANE_T_USER_ONLY=from-user:${HOME}\nORVANE_T_BOTH=from-user\n";
  ::setenv("ORVANE_T_BOTH", "from-program", 1);
  ::setenv("TERM", "dumb", 1);
  open();
  write("echo \"[$ORVANE_T_USER_ONLY|$ORVANE_T_BOTH|$TERM|$(pwd -P)]\"\n");
  // The temporary folder may lie behind a symbolic link. "pwd -P" prints the resolved path, while
  // ${HOME} expands to the path as it was set.
  const std::string home_real = std::filesystem::canonical(home.path()).string();
  EXPECT_TRUE(wait_for_output("[from-user:" + home.path().string() + "|from-program|xterm-256color|" + home_real + "]"))
      << output();
  ::unsetenv("ORVANE_T_BOTH");
}

TEST_F(TermSessionTest, SpawnFailuresLeaveNoSession) {
  open();
  const int previous = static_cast<int>(*shell_pid());
  struct Case {
    const char* what;
    const char* shell;
    std::string home;
  };
  // Covers a full path that does not exist, a bare name to be searched for, a missing start folder
  // and a file that exists but cannot be run. Each must come back as an error of term_open, not as
  // a session that ends at once.
  const std::vector<Case> cases = {
      {"missing shell", "/nonexistent/orvane-shell", home.path().string()},
      {"shell name not on PATH", "orvane-no-such-shell", home.path().string()},
      {"missing home folder", "/bin/sh", (home.path() / "gone").string()},
      {"shell that is not a program", "/etc/hostname", home.path().string()},
  };
  for (const auto& c : cases) {
    ::setenv("SHELL", c.shell, 1);
    ::setenv("HOME", c.home.c_str(), 1);
    const auto r = call("term_open", {{"rows", 24}, {"cols", 80}});
    ASSERT_FALSE(r.ok()) << c.what;
    // Finding the prefix at position 0 means the message starts with it; the next check asks for a
    // reason after it.
    EXPECT_EQ(r.error().rfind("shell spawn failed: ", 0), 0u) << c.what << ": " << r.error();
    EXPECT_GT(r.error().size(), std::string("shell spawn failed: ").size()) << c.what;
    // Held only to the end of this pass, so the next term_open runs without it.
    std::lock_guard lock(t.state.term.mutex);
    EXPECT_FALSE(t.state.term.session) << c.what;
  }
  // The session running before the failed open was ended by it.
  EXPECT_TRUE(ended(previous));
}

TEST_F(TermSessionTest, OpenptyFailureIsReported) {
  // Runs the death test in a freshly started copy of the program, since forking a process that
  // already has threads could deadlock the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto open_without_descriptors = [this] {
    // dup returns the lowest free descriptor. If that is 7, then 0 to 6 are in use, and a limit of
    // 7 allows only numbers below it, so no further descriptor can be opened.
    const int lowest = ::dup(0);
    ::close(lowest);
    const rlimit limit{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const auto r = call("term_open", {{"rows", 24}, {"cols", 80}});
    // EXPECT_EXIT matches its pattern against the child's standard error, so the message has to be
    // printed there.
    std::fprintf(stderr, "%s\n", r.ok() ? "opened" : r.error().c_str());
    std::exit(!r.ok() && r.error().rfind("openpty failed: ", 0) == 0 ? 0 : 1);
  };
  EXPECT_EXIT(open_without_descriptors(), ::testing::ExitedWithCode(0), "openpty failed: Too many open files");
}

// The reader loop over a pipe holding more than one read's worth, so the
// split falls exactly at the buffer's end, inside the two-byte character.
TEST(TermReader, SplitCharacterArrivesInTwoEventsThatJoin) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // One byte longer than the buffer: the first read ends with 0xC3 and the second holds 0xA9
  // alone.
  const std::string text = std::string(kTermReadBuffer - 1, 'a') + "\xC3\xA9";
  // Nothing reads yet, so the whole text has to fit into the pipe or this write would block.
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  RecordingEvents events;
  OutputGate gate;
  // The write end is closed, so the loop meets the end of input and returns on this thread. The -1
  // stands where other tests pass a descriptor that wakes the reader.
  posix::pump_output(fds[0], -1, gate, events);
  ::close(fds[0]);

  const auto got = events.events();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].first, "terminal://data");
  EXPECT_EQ(got[1].first, "terminal://data");
  ASSERT_EQ(got[0].second.size(), kTermReadBuffer);
  EXPECT_EQ(got[0].second.back(), 0xC3);
  EXPECT_EQ(got[1].second, Json::array({0xA9}));
  EXPECT_EQ(got[2].first, "terminal://exit");
  EXPECT_TRUE(got[2].second.is_null());
}

// A sink that refuses every event: the loop stops at the first refusal.
class RefusingEvents : public EventSink {
 public:
  // Counts the call before refusing it, so the test can tell how often the loop tried again.
  bool emit(std::string_view, const Json&) override {
    ++calls;
    return false;
  }
  int calls = 0;
};

TEST(TermReader, StopsWhenBroadcastFailsOrGateCloses) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  {
    RefusingEvents refusing;
    OutputGate gate;
    posix::pump_output(fds[0], -1, gate, refusing);  // returns although the pipe stays open
    EXPECT_EQ(refusing.calls, 2);                    // the data, then the end
  }
  // The pipe now has data and an open write end, so only the closed gate can make the loop return
  // without an event.
  ASSERT_EQ(::write(fds[1], "def", 3), 3);
  {
    RecordingEvents events;
    OutputGate gate;
    gate.close();
    posix::pump_output(fds[0], -1, gate, events);
    EXPECT_TRUE(events.events().empty());
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

// A sink whose pages are behind for as long as the test says.
class BehindEvents : public RecordingEvents {
 public:
  // 64 MiB, far above the 1 MiB limit the tests set, or nothing at all.
  size_t backlog() const override { return behind ? 64 * 1024 * 1024 : 0; }
  // Atomic because the test changes it while the pump's thread reads it.
  std::atomic<bool> behind{true};
};

TEST(TermReader, HoldsOutputBackWhilePagesAreBehind) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  BehindEvents events;
  OutputGate gate;
  std::thread pump([&] {
    // The hold may last 60 seconds, so within this test only the pages catching up can release the
    // output.
    posix::pump_output(fds[0], -1, gate, events, {.backlog = 1024 * 1024, .poll_ms = 2, .max_hold_ms = 60000});
  });
  // Time for many polls of 2 ms, so a reader that let go after a few would be caught.
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(events.events().empty()) << "read while the pages were behind";
  events.behind = false;
  ASSERT_TRUE(wait_until([&] { return !events.events().empty(); }));
  EXPECT_EQ(events.events()[0].second, Json::array({'a', 'b', 'c'}));
  ::close(fds[1]);
  // Returns once the closed write end has ended the loop; only then may the read end be closed.
  pump.join();
  ::close(fds[0]);
}

TEST(TermReader, PagesThatNeverCatchUpOnlySlowItDown) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  ::close(fds[1]);
  BehindEvents events;
  OutputGate gate;
  // The pages stay behind throughout, so it is the 40 ms limit that releases the data, and the end
  // is announced after it.
  posix::pump_output(fds[0], -1, gate, events, {.backlog = 1024 * 1024, .poll_ms = 2, .max_hold_ms = 40});
  ::close(fds[0]);
  const auto got = events.events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second, Json::array({'a', 'b', 'c'}));
  EXPECT_EQ(got[1].first, "terminal://exit");
}

// A sink whose pages are some way behind.
class SomewhatBehindEvents : public RecordingEvents {
 public:
  // 100 KiB lies between the typing limit of 64 KiB and the ordinary one of 1 MiB, so the same
  // backlog holds output back in one case and not in the other.
  size_t backlog() const override { return 100 * 1024; }
};

// Shortly after a key the reader lets less output run ahead of the page than
// while nobody types.
TEST(TermReader, KeepsOutputShallowWhileTheUserTypes) {
  const posix::PumpLimits limits{
      .backlog = 1024 * 1024, .typing_backlog = 64 * 1024, .typing_ms = 60000, .poll_ms = 2, .max_hold_ms = 60000};
  for (const bool typing : {false, true}) {
    SCOPED_TRACE(typing ? "typing" : "not typing");
    int fds[2], wake[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::pipe(wake), 0);
    ASSERT_EQ(::write(fds[1], "abc", 3), 3);
    SomewhatBehindEvents events;
    OutputGate gate;
    RecentInput typed;
    // The typing window is 60 seconds, so this one key counts as recent for the whole pass.
    if (typing) typed.note();
    std::thread pump([&] { posix::pump_output(fds[0], wake[0], gate, events, limits, &typed); });
    if (typing) {
      std::this_thread::sleep_for(150ms);
      EXPECT_TRUE(events.events().empty()) << "100 KB ahead of the page just after a key";
    } else {
      EXPECT_TRUE(wait_until([&] { return !events.events().empty(); }));
    }
    // The data pipe stays open, so the byte in the wake pipe is what ends the loop in both passes,
    // also while it is still holding output back.
    ASSERT_EQ(::write(wake[1], "x", 1), 1);
    pump.join();
    for (const int fd : {fds[0], fds[1], wake[0], wake[1]}) ::close(fd);
  }
}

TEST(RecentInput, TellsWhetherAKeyCameWithinTheWindow) {
  using namespace std::chrono;
  // The times are made up and passed in, so the result does not depend on how fast the test runs.
  const auto t0 = steady_clock::time_point(seconds(100));
  RecentInput never;
  EXPECT_FALSE(never.within(1000ms, t0));
  RecentInput typed;
  typed.note(t0);
  struct Case {
    milliseconds after;
    bool within;
  };
  // The window excludes its end: 999 ms after the key is still within 1000 ms, and 1000 ms is not.
  for (const auto& c : {Case{0ms, true}, Case{999ms, true}, Case{1000ms, false}, Case{5000ms, false}}) {
    EXPECT_EQ(typed.within(1000ms, t0 + c.after), c.within) << c.after.count() << " ms after the key";
  }
  typed.note(t0 + 5000ms);
  // 5500 ms is only 500 ms after the second key, though far outside the window of the first.
  EXPECT_TRUE(typed.within(1000ms, t0 + 5500ms)) << "a later key starts the window again";
}

// Closing a session wakes its reader at once, also while it holds back.
TEST(TermReader, WakeUpEndsAHoldingReaderPromptly) {
  int fds[2], wake[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::pipe(wake), 0);
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  BehindEvents events;
  OutputGate gate;
  std::thread pump([&] {
    // The poll interval is longer than the time allowed below, so a reader that slept through its
    // interval would be too late.
    posix::pump_output(fds[0], wake[0], gate, events, {.backlog = 1024 * 1024, .poll_ms = 500, .max_hold_ms = 60000});
  });
  // Lets the reader enter its hold first. About 450 ms of the first 500 ms interval then remain,
  // more than the 400 ms allowed.
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::write(wake[1], "x", 1), 1);
  pump.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
  for (const int fd : {fds[0], fds[1], wake[0], wake[1]}) ::close(fd);
}

// A sink without a cheaper way for bytes gets the same array as JSON.
TEST(EventSinkBytes, DefaultDeliveryIsTheArrayOfByteValues) {
  RecordingEvents events;
  // Includes zero and values above 127, which must arrive as 128 to 255 and not as negative
  // numbers.
  const unsigned char bytes[] = {0, 'a', 0x7F, 0x80, 0xC3, 0xFF};
  ASSERT_TRUE(static_cast<EventSink&>(events).emit_bytes("terminal://data", bytes));
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0].second, Json::array({0, 97, 127, 128, 195, 255}));
}

}  // namespace
}  // namespace orv
