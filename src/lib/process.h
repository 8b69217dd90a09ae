// Child processes of the harness: starting a program (the coding-agent CLI)
// with the pipes asked for, waiting for it and ending its whole process tree,
// behind a launcher that also keeps the registry of its running launches.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/stream.h"

namespace orv {

class ProcessLauncher;

// The system's id of a process; 0 names none.
using ProcessId = uint32_t;

// How a waited-for process ended: its exit code, or nothing when something
// ended it from outside (a signal, a kill).
struct ExitStatus {
  std::optional<int> code;
  bool succeeded() const { return code == 0; }
};

// A started child and the pipes the launch asked for. Whoever holds it waits
// for it; dropping it unreaped does not end the process (its launcher reaps
// it once it exits). The launcher must outlive it. One thread at a time.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ProcessLauncher& launcher, ProcessId pid, Stream in, Stream out, Stream err)
      : launcher_(&launcher), pid_(pid), stdin_(std::move(in)), stdout_(std::move(out)), stderr_(std::move(err)) {}
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ProcessId pid() const { return pid_; }
  // The pipes, when the launch asked for them; taking one leaves it empty here.
  Stream take_stdin() { return std::move(stdin_); }
  Stream take_stdout() { return std::move(stdout_); }
  Stream take_stderr() { return std::move(stderr_); }

  // Waits until the process has exited, without reaping it, so its id stays
  // reserved. False when the limit ran out first; an error when it cannot be
  // waited for.
  Result<bool> wait_exit(std::optional<std::chrono::steady_clock::duration> limit);
  // Reaps the process, waiting as long as it runs.
  Result<ExitStatus> wait();
  // Ends the process tree, the process itself included, without reaping it:
  // its id stays reserved until wait(). Blocks until the tree is dead.
  void end_tree();
  // end_tree(), then wait(); failures are ignored (it may be gone already).
  void kill_and_wait();

 private:
  ProcessLauncher* launcher_ = nullptr;
  ProcessId pid_ = 0;
  bool reaped_ = false;
  Stream stdin_, stdout_, stderr_;
};

// How a program is started for one caller.
struct LaunchOptions {
  std::filesystem::path working_dir{};  // empty: the program's own
  bool pipe_stdin = true;               // else inherited
  bool capture_stderr = false;          // else discarded
};

// Starts process trees and ends them, and knows which of its launches still
// run. One per program, created by main and handed to handlers through the
// services; it outlives every ChildProcess it gave out. Every function may be
// called from any thread.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;

  // Starts program with the arguments, each passed on unchanged and never
  // parsed by a shell. A program named without a folder is found through
  // PATH, and a missing one runs and ends with exit code 127 and empty
  // output, not a launch error; one named with a folder is taken from there
  // (relative to the working folder). Standard output is always a pipe. The
  // child runs as a process group of its own with the program's environment.
  // The error is the operating system's text, "not a program name: <name>"
  // for an empty name or one that starts with "-", or "the program is ending"
  // after end_all(). Every launch is noted until its process is reaped.
  virtual Result<ChildProcess> launch(std::string_view program, const std::vector<std::string>& args,
                                      const LaunchOptions& options) = 0;

  // The file launch() runs for a program named without a folder, found as
  // this launcher finds it; nothing when there is none. By default the
  // system's search of PATH (os::find_program).
  virtual std::optional<std::filesystem::path> program_file(std::string_view name) const;

  // The coding-agent CLI, `claude`, found through PATH.
  Result<ChildProcess> launch_claude(const std::vector<std::string>& args, const LaunchOptions& options = {}) {
    return launch("claude", args, options);
  }

  // Ends pid and everything it started, and for a launch not reaped yet also
  // whatever still holds its output; pid is left for its owner to reap.
  // Returns once the tree is dead. Nothing happens for ids that name no
  // process or that must never be signalled (this program, 0, 1).
  virtual void end_tree(ProcessId pid) = 0;

  // The program is ending: ends the tree of every running launch, reaps the
  // launches (the waits of their owners then fail) and refuses any later one.
  virtual void end_all() = 0;

  // Ids of the launches not reaped yet.
  virtual std::vector<ProcessId> running() const = 0;

  // A ChildProcess's own steps, by its id; call them through the ChildProcess.
  virtual Result<bool> wait_exit(ProcessId pid, std::optional<std::chrono::steady_clock::duration> limit) = 0;
  virtual Result<ExitStatus> reap(ProcessId pid) = 0;
  // The owner dropped a launch it has not reaped: reap it once it exits.
  virtual void release(ProcessId pid) = 0;
};

}  // namespace orv
