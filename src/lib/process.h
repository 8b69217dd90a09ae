// Child processes of the harness: starting the coding-agent CLI, waiting for
// it and ending a whole process tree.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orv {

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A started child. Whoever holds it waits for it; dropping it unreaped does not
// end the process (a background thread reaps it once it exits).
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(int pid, UniqueFd in, UniqueFd out, UniqueFd err)
      : pid_(pid), stdin_(std::move(in)), stdout_(std::move(out)), stderr_(std::move(err)) {}
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  // The pipes, when the launch asked for them; taking one leaves it empty here.
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Waits until the process has exited, without reaping it, so its id stays
  // reserved. False when the limit ran out first; an error when it cannot be
  // waited for.
  Result<bool> wait_exit(std::optional<std::chrono::steady_clock::duration> limit);
  // Reaps the process, waiting as long as it runs. Gives the wait status.
  Result<int> wait();
  // Ends the process tree, then the process itself, and reaps it; failures
  // are ignored (it may be gone already).
  void kill_and_wait();

 private:
  int pid_ = -1;
  bool reaped_ = false;
  UniqueFd stdin_, stdout_, stderr_;
};

// How the CLI is started for one caller.
struct LaunchSpec {
  std::vector<std::string> args{};      // the tool's arguments, each passed on unchanged
  std::filesystem::path working_dir{};  // empty: the program's own
  bool pipe_stdin = true;               // else inherited
  bool capture_stderr = false;          // else /dev/null
};

// Starts `claude` with the arguments through /bin/sh, as its positional
// parameters, so no argument is ever parsed by a shell; `claude` is found
// through PATH, and a missing tool is the shell's exit status 127 with empty
// output, not a launch error. Standard output is always a pipe. The child runs
// in a process group of its own with the program's environment. The error is
// the operating system's text, or "the program is ending" after
// end_all_launched. Every launch is noted until its process is reaped.
Result<ChildProcess> launch_claude(const LaunchSpec& launch);

// The program is ending: ends the tree of every running launch, reaps the
// launches (the waits of their callers then fail) and refuses any later one.
void end_all_launched();

// Ids of the launches not reaped yet.
std::vector<int> running_launches();

// Whether kill_process_tree reaps pid when pid is a child of this process.
// Leave it to the owner when another thread may be waiting on that child: a
// reap here would make the owner's wait fail.
enum class ReapChild { Yes, No };

// Ends pid and everything it started: SIGKILL to pid, to every descendant found
// through /proc parent links and to pid's process group; for a CLI launch not
// reaped yet, also to the trees of every other process that still holds its
// output pipe. The tree is frozen
// (SIGSTOP) and collected whole before anything is killed, so nothing forks
// away in between. Returns once every process of the tree is dead; with
// ReapChild::Yes pid is reaped when it is our child (the others are not ours
// to reap). Any thread; blocks its caller.
void kill_process_tree(int pid, ReapChild reap = ReapChild::Yes);

}  // namespace orv
