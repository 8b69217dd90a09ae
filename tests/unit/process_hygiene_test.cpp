// Nothing the program starts outlives what it was started for: after a
// time-out, a cancel, a session close and the end of the program no process
// of ours is left, by parent link, process group or
// session, and every child has been reaped.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "app/dispatch.h"
#include "harness/completion.h"
#include "harness/harness.h"
#include "harness_term/commands.h"
#include "harness_test_support.h"
#include "support.h"

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::FakeClaude;
using test::TestServices;

constexpr const char* kLocal = "orvaneos://localhost";

struct Proc {
  int pid = 0, ppid = 0, pgrp = 0, session = 0;
  char state = '?';
  std::string name;  // Windows: the program's file name
};

#ifdef _WIN32

// Every process of a snapshot with its parent; Windows has no groups or
// sessions of this kind (the launcher's job object stands for them). A
// process that has ended is listed while something still holds it open,
// as a zombie is on POSIX.
std::vector<Proc> processes() {
  std::vector<Proc> out;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    Proc p;
    p.pid = static_cast<int>(entry.th32ProcessID);
    p.ppid = static_cast<int>(entry.th32ParentProcessID);
    p.pgrp = p.session = -1;
    p.name = test::path_text(entry.szExeFile);
    out.push_back(p);
  }
  ::CloseHandle(snapshot);
  return out;
}

int self_pid() { return static_cast<int>(::GetCurrentProcessId()); }

// The console host the system gives this test program itself is no process
// of ours.
bool is_own_console(const Proc& p) { return p.ppid == self_pid() && p.name == "conhost.exe"; }

std::string command_line_of(const Proc& p) { return p.name; }

#else

std::vector<Proc> processes() {
  std::vector<Proc> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    Proc p;
    p.pid = std::stoi(name);
    rest >> p.state >> p.ppid >> p.pgrp >> p.session;
    out.push_back(p);
  }
  return out;
}

int self_pid() { return static_cast<int>(::getpid()); }

bool is_own_console(const Proc&) { return false; }

std::string command_line_of(const Proc& p) {
  std::string cmd = test::read_all("/proc/" + std::to_string(p.pid) + "/cmdline");
  for (char& c : cmd) c = c == '\0' ? ' ' : c;
  return cmd;
}

#endif

// Every process below this one through parent links, plus every member of a
// group or session that one of them leads; zombies included.
std::vector<Proc> descendants() {
  const auto all = processes();
  std::set<int> found;
  const int self = self_pid();
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : all) {
      if (p.pid == self || found.count(p.pid) || is_own_console(p)) continue;
      const bool linked = p.ppid == self || found.count(p.ppid) || found.count(p.pgrp) || found.count(p.session);
      if (linked) grew = found.insert(p.pid).second || grew;
    }
  }
  std::vector<Proc> out;
  for (const auto& p : all) {
    if (found.count(p.pid)) out.push_back(p);
  }
  return out;
}

std::string describe(const std::vector<Proc>& procs) {
  std::string out;
  for (const auto& p : procs) {
    out += std::to_string(p.pid) + " " + p.state + " ppid " + std::to_string(p.ppid) + ": " + command_line_of(p) + "\n";
  }
  return out;
}

// Reaper threads finish on their own time: wait a little for the last ones.
::testing::AssertionResult nothing_left(const ProcessLauncher& processes) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::vector<Proc> left;
  while (!(left = descendants()).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return ::testing::AssertionFailure() << describe(left);
    std::this_thread::sleep_for(10ms);
  }
  if (!processes.running().empty()) return ::testing::AssertionFailure() << "launches still noted";
  return ::testing::AssertionSuccess();
}

struct Outcome {
  std::atomic<bool> answered{false};
  Json value;
  std::string error;
};

Reply record(Outcome& out) {
  return [&out](const CommandResult& r) {
    if (r.ok())
      out.value = r.value();
    else
      out.error = r.error();
    out.answered = true;
  };
}

class HygieneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.scenario("hang");
    fake.set("FAKE_CLAUDE_MARKER", marker);
    ASSERT_TRUE(nothing_left(t.processes)) << "before the test";
  }

  void call(const std::string& window, const std::string& command, const Json& args, Outcome& out) {
    const std::string origin = window == "main" ? t.config.operator_origin : kLocal;
    dispatcher.dispatch({window, origin}, command, args, record(out));
  }
  bool wait(Outcome& out, std::chrono::milliseconds limit = 20s) {
    return t.ui.run_until([&] { return out.answered.load(); }, limit);
  }

  TestServices t;
  FakeClaude fake{t.dir.path() / "rec"};
  std::string marker = test::unique_marker();
  test::MarkedCleanup cleanup{marker};
  CommandRegistry registry = build_registry();
  Grants grants{t.config.operator_origin};
  TaskPool pool;
  Dispatcher dispatcher{registry, grants, t.services, t.state, pool};
};

TEST_F(HygieneTest, TimeOutsAndCancelsLeaveNoProcessAndNoZombie) {
  // The fake's hang starts a child, a grandchild under a shell and a sleeper
  // in a session of its own, then waits.
  const auto completion = run_completion(t.processes,
                                         CompletionRequest{.config_dir = t.services.paths.config_dir,
                                                           .work_dir = t.services.paths.completion_work_dir,
                                                           .user_prompt = "q",
                                                           .limit = 1s},
                                         t.state.brain_cancel);
  ASSERT_TRUE(completion) << completion.error();
  EXPECT_EQ(completion->error, "Local generation timed out after 1s.");
  EXPECT_TRUE(nothing_left(t.processes)) << "completion time-out";

  const auto turn = run_turn(t.processes, TurnLaunch{.args = {"-p"}, .working_dir = t.dir.path()}, "hi", std::nullopt,
                             RelaySettings{.event = "e://x", .limit = 1s, .timeout_text = "late"}, t.events);
  ASSERT_TRUE(turn) << turn.error();
  EXPECT_EQ(turn->error, "late");
  EXPECT_TRUE(nothing_left(t.processes)) << "turn time-out";

  Outcome out;
  call("main", "brain_complete", {{"systemPrompt", ""}, {"userPrompt", "q"}}, out);
  ASSERT_TRUE(test::wait_for_marked(marker, 5));
  EXPECT_GE(descendants().size(), 5u) << "the walk does not see the run while it goes on";
  Outcome cancel;
  call("main", "brain_cancel", Json::object(), cancel);
  ASSERT_TRUE(cancel.answered);
  EXPECT_EQ(cancel.value, true);
  ASSERT_TRUE(wait(out));
  EXPECT_EQ(out.value["ok"], false);
  EXPECT_TRUE(nothing_left(t.processes)) << "cancel";
}

TEST_F(HygieneTest, TheEndOfTheProgramEndsEveryRunAndStartsNoMore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a child of the test, since no launch may follow it.
  EXPECT_EXIT(
      {
        auto running = std::async(std::launch::async, [&] {
          return run_completion(t.processes,
                                CompletionRequest{.config_dir = t.services.paths.config_dir,
                                                  .work_dir = t.services.paths.completion_work_dir,
                                                  .user_prompt = "q",
                                                  .limit = 600s},
                                t.state.brain_cancel);
        });
        if (!test::wait_for_marked(marker, 4)) std::_Exit(2);
        t.processes.end_all();
        if (!test::live_with_marker(marker).empty()) std::_Exit(3);
        if (running.wait_for(10s) != std::future_status::ready) std::_Exit(4);
        const auto later = t.processes.launch_claude({"--version"});
        if (later || later.error() != "the program is ending") std::_Exit(5);
        if (!nothing_left(t.processes)) std::_Exit(6);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(test::live_with_marker(marker).empty());
}

TEST_F(HygieneTest, TheTokenIsOnNoCommandLineAndInNoEnvironment) {
#ifdef _WIN32
  GTEST_SKIP() << "reads other processes' command lines and environments through /proc";
#endif
  const std::string token = "orv_secret_" + marker;
  ASSERT_TRUE(save_connection_token(t.config, t.services.paths.config_dir, token));
  Outcome out;
  call("pim-local", "send_turn", {{"message", "hi"}}, out);
  ASSERT_TRUE(test::wait_for_marked(marker, 4));
  const auto running = descendants();
  ASSERT_GE(running.size(), 5u);
  for (const auto& p : running) {
    for (const char* part : {"cmdline", "environ"}) {
      const std::string text = test::read_all("/proc/" + std::to_string(p.pid) + "/" + part);
      EXPECT_EQ(text.find("orv_secret_"), std::string::npos) << p.pid << " " << part;
    }
  }
  for (const ProcessId pid : t.processes.running()) t.processes.end_tree(pid);
  ASSERT_TRUE(wait(out));
  EXPECT_TRUE(nothing_left(t.processes));
}

class TermHygieneTest : public HygieneTest {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the test services have no terminal on Windows; the pseudo console has its own tests";
#endif
    HygieneTest::SetUp();
    // bash with job control: each job gets a group of its own, so a job whose
    // parent exited is tied to the shell by its session alone.
    env.set("SHELL", "/bin/bash");
    env.set("HOME", home.path().string());
    env.unset("ENV");
    env.unset("BASH_ENV");
  }
  void TearDown() override { close_session(t.state.term); }

  int open() {
    Outcome out;
    call("terminal", "term_open", {{"rows", 24}, {"cols", 80}}, out);
    EXPECT_TRUE(out.answered && out.error.empty()) << out.error;
    std::lock_guard lock(t.state.term.mutex);
    return t.state.term.session ? static_cast<int>(*t.state.term.session->process_id()) : -1;
  }
  void write(const std::string& text) {
    Outcome out;
    call("terminal", "term_write", {{"data", text}}, out);
    EXPECT_TRUE(out.error.empty()) << out.error;
  }
  // A background job, a job whose parent left, and one in a session of its own
  // whose parent left too.
  void start_jobs() {
    write("sleep " + marker + " & (sleep " + marker + " &); (setsid sleep " + marker + " &); sleep " + marker + "\n");
    ASSERT_TRUE(test::wait_for_marked(marker, 4));
    // setsid carries the marker before it has left the session: wait until
    // all four are sleep itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!all_sleeping()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the jobs did not all start sleep";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  bool all_sleeping() const {
    const auto marked = test::live_with_marker(marker);
    return marked.size() == 4 && std::all_of(marked.begin(), marked.end(), [](int pid) {
             return test::read_all("/proc/" + std::to_string(pid) + "/comm") == "sleep\n";
           });
  }

  test::ScopedEnv env;
  test::TempDir home;
};

TEST_F(TermHygieneTest, CloseAndReplaceEndEveryJobOfTheShellsSession) {
  ASSERT_GT(open(), 0);
  start_jobs();
  Outcome out;
  call("terminal", "term_close", Json::object(), out);
  ASSERT_TRUE(out.answered);
  // The sleeper that left the session as well is out of reach by design; the
  // rest is gone before term_close answers.
  EXPECT_EQ(test::live_with_marker(marker).size(), 1u);
  test::kill_marked(marker);
  EXPECT_TRUE(nothing_left(t.processes));

  const int first = open();
  start_jobs();
  const int second = open();
  EXPECT_NE(first, second);
  EXPECT_EQ(test::live_with_marker(marker).size(), 1u);
  test::kill_marked(marker);
  close_session(t.state.term);
  EXPECT_TRUE(nothing_left(t.processes));
}

}  // namespace
}  // namespace orv
