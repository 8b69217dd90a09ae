/*
 * Makes ChildProcess a movable handle that owns a launch and passes each step on to the launcher
 * by process id. A null launcher, id 0 or reaped_ means there is no process left to act on, so the
 * steps do nothing or return at once. After wait() the handle no longer hands the id to the
 * launcher, even if reaping failed.
 */
#include "lib/process.h"

#include <system_error>
#include <utility>

#include "core/os.h"

namespace orv {

std::optional<std::filesystem::path> ProcessLauncher::program_file(std::string_view name) const {
  return os::find_program(name, os::env("PATH").value_or(""));
}

ChildProcess::~ChildProcess() {
  if (launcher_ && pid_ != 0 && !reaped_) launcher_->release(pid_);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : launcher_(std::exchange(other.launcher_, nullptr)),
      pid_(std::exchange(other.pid_, 0)),
      reaped_(other.reaped_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The current child moves into old, whose destructor releases it at the end of this block if
    // it was not reaped.
    ChildProcess old(std::move(*this));
    launcher_ = std::exchange(other.launcher_, nullptr);
    pid_ = std::exchange(other.pid_, 0);
    reaped_ = other.reaped_;
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Result<bool> ChildProcess::wait_exit(std::optional<std::chrono::steady_clock::duration> limit) {
  if (!launcher_ || pid_ == 0) return Error{std::make_error_code(std::errc::no_child_process).message()};
  if (reaped_) return true;
  return launcher_->wait_exit(pid_, limit);
}

Result<ExitStatus> ChildProcess::wait() {
  if (!launcher_ || pid_ == 0 || reaped_) return Error{std::make_error_code(std::errc::no_child_process).message()};
  reaped_ = true;  // reaped now, or not ours to reap: either way done
  return launcher_->reap(pid_);
}

void ChildProcess::end_tree() {
  if (!launcher_ || pid_ == 0 || reaped_) return;
  launcher_->end_tree(pid_);
}

void ChildProcess::kill_and_wait() {
  if (!launcher_ || pid_ == 0 || reaped_) return;
  // wait() blocks for as long as the process runs, so the kill has to come first.
  end_tree();
  (void)wait();
}

}  // namespace orv
