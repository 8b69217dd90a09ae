#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <string>

#include "harness_test_support.h"
#include "platform/posix/process_posix.h"

extern char** environ;

namespace orv::posix {
namespace {

using test::live_with_marker;
using test::unique_marker;
using test::wait_for_marked;

// Starts /bin/sh -c script, in a process group of its own or in ours.
pid_t start_shell(const std::string& script, bool own_group) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (own_group) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  pid_t pid = -1;
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  const int rc = posix_spawn(&pid, "/bin/sh", nullptr, &attr, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

std::string sleeper(const std::string& marker) { return "sleep " + marker; }

bool reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(KillProcessTree, EndsChildrenGrandchildrenAndEscapedGroupMembers) {
  const std::string m = unique_marker();
  test::MarkedCleanup cleanup(m);
  // A grandchild in a session of its own (reachable only through parent links),
  // a nested child, and one whose parent exited (reachable only through the group).
  const std::string script = "setsid -w " + sleeper(m) + " & sh -c '" + sleeper(m) + " & wait' & (" + sleeper(m) +
                             " &) ; " + sleeper(m) + " & wait";
  const pid_t pid = start_shell(script, true);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for_marked(m, 4)) << live_with_marker(m).size();

  kill_process_tree(pid);

  EXPECT_TRUE(live_with_marker(m).empty());
  EXPECT_TRUE(reaped(pid));
}

TEST(KillProcessTree, ChildInOurOwnGroupLeavesUsAlone) {
  const std::string m = unique_marker();
  test::MarkedCleanup cleanup(m);
  const pid_t pid = start_shell(sleeper(m) + " & " + sleeper(m) + " & wait", false);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for_marked(m, 2));

  kill_process_tree(pid);  // we would not be here if our own group had been signalled

  EXPECT_TRUE(live_with_marker(m).empty());
  EXPECT_TRUE(reaped(pid));
}

TEST(KillProcessTree, ATreeThatKeepsForkingIsStoppedWhole) {
  const std::string m = unique_marker();
  test::MarkedCleanup cleanup(m);
  const pid_t pid = start_shell("while :; do " + sleeper(m) + " & sleep 0.01; done", true);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for_marked(m, 5));

  kill_process_tree(pid);

  EXPECT_TRUE(live_with_marker(m).empty());
}

TEST(KillProcessTree, LeavesTheReapToTheOwnerWhenAsked) {
  const std::string m = unique_marker();
  test::MarkedCleanup cleanup(m);
  const pid_t pid = start_shell(sleeper(m) + "; true", true);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for_marked(m, 1));

  kill_process_tree(pid, ReapChild::No);

  EXPECT_TRUE(live_with_marker(m).empty());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WNOHANG), pid);  // dead, and still ours to reap
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(KillProcessTree, NothingToDoForAbsentOrReservedIds) {
  const auto start = std::chrono::steady_clock::now();
  kill_process_tree(std::numeric_limits<int>::max());  // above any pid_max: no such process
  kill_process_tree(0);
  kill_process_tree(-1);
  kill_process_tree(1);
  kill_process_tree(static_cast<int>(::getpid()));  // we are still here to check
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace orv::posix
