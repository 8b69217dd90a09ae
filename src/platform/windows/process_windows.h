// The Windows process launcher: programs started with CreateProcessW, each
// launch in a job object of its own, so that ending the job ends every
// process the launch started, even one whose parent exited first.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "lib/process.h"

namespace orv::win {

// A program named without a folder is the file find_on_windows_path finds
// through Path (never in the current folder). A program file runs itself, its
// arguments in the ordinary Windows quoting; a batch file (.cmd, .bat) runs
// through the system's own cmd.exe with windows_command_line, which refuses
// an argument a batch file cannot carry unchanged. A program Path does not
// hold runs as `cmd /D /C exit 127`: a run that ends with 127 and prints
// nothing, as on POSIX. Every start is CREATE_NO_WINDOW, with the program's
// environment, inheriting only its three standard handles; a standard input
// that is not piped, and a standard error not captured, are NUL. The job
// closes (and ends what is left of the tree) when the launch is reaped, or
// when the launcher and its released launches are gone. Any thread.
class WindowsProcessLauncher final : public ProcessLauncher {
 public:
  WindowsProcessLauncher();
  ~WindowsProcessLauncher() override;
  WindowsProcessLauncher(const WindowsProcessLauncher&) = delete;
  WindowsProcessLauncher& operator=(const WindowsProcessLauncher&) = delete;

  Result<ChildProcess> launch(std::string_view program, const std::vector<std::string>& args,
                              const LaunchOptions& options) override;
  void end_tree(ProcessId pid) override;
  void end_all() override;
  std::vector<ProcessId> running() const override;
  Result<bool> wait_exit(ProcessId pid, std::optional<std::chrono::steady_clock::duration> limit) override;
  Result<ExitStatus> reap(ProcessId pid) override;
  void release(ProcessId pid) override;
  // find_on_windows_path's file through Path and PATHEXT: never one of the
  // working folder, nor of a folder of Path that is not a full path.
  std::optional<std::filesystem::path> program_file(std::string_view name) const override;

  // The launches' registry, shared with the waiters of released launches.
  struct Registry;

 private:
  std::shared_ptr<Registry> registry_;
};

}  // namespace orv::win
