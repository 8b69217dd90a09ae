// The POSIX process launcher: programs through /bin/sh with posix_spawn, and
// process trees found through /proc and ended with SIGSTOP and SIGKILL. /proc
// as Linux keeps it, and Linux's pidfd for waiting with a limit, are what
// another POSIX system would replace.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/process.h"

namespace orv::posix {

// Whether kill_process_tree reaps pid when pid is a child of this process.
// Leave it to the owner when another thread may be waiting on that child: a
// reap here would make the owner's wait fail.
enum class ReapChild { Yes, No };

// Ends pid and everything it started: SIGKILL to pid, to every descendant found
// through /proc parent links, to pid's process group and, when pid leads a
// session other than ours, to that session. The tree is frozen (SIGSTOP) and
// collected whole before anything is killed, so nothing forks away in
// between. Returns once every process of the tree is dead; with ReapChild::Yes
// pid is reaped when it is our child (the others are not ours to reap). Any
// thread; blocks its caller.
void kill_process_tree(int pid, ReapChild reap = ReapChild::Yes);

// A program runs as `/bin/sh -c 'exec "$0" "$@"' <program> <args>`: its name
// and every argument are positional parameters of the shell, which finds it
// through PATH as it finds any command. end_tree() of a launch not
// reaped yet also ends the trees of every other process that still holds its
// output pipe. Any thread, as the interface says.
class PosixProcessLauncher final : public ProcessLauncher {
 public:
  PosixProcessLauncher();
  // Launches still running go on; their reapers keep what they need alive.
  ~PosixProcessLauncher() override;
  PosixProcessLauncher(const PosixProcessLauncher&) = delete;
  PosixProcessLauncher& operator=(const PosixProcessLauncher&) = delete;

  Result<ChildProcess> launch(std::string_view program, const std::vector<std::string>& args,
                              const LaunchOptions& options) override;
  void end_tree(ProcessId pid) override;
  void end_all() override;
  std::vector<ProcessId> running() const override;
  Result<bool> wait_exit(ProcessId pid, std::optional<std::chrono::steady_clock::duration> limit) override;
  Result<ExitStatus> reap(ProcessId pid) override;
  void release(ProcessId pid) override;

  // The launches' registry, shared with the reaper threads of dropped launches.
  struct Registry;

 private:
  std::shared_ptr<Registry> registry_;
};

}  // namespace orv::posix
