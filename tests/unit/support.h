// Shared pieces for unit tests: a UI queue run by the test thread, an event
// recorder, a temporary folder and a Services bundle wired to them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/dispatch.h"
#include "app/managed_state.h"
#include "core/executor.h"
#include "lib/app_config.h"
#include "lib/events.h"
#include "lib/services.h"
#include "platform/linux/install/executable_linux.h"
#include "platform/posix/process_posix.h"
#include "platform/posix/pty_posix.h"

namespace orv::test {

// Sets or clears one environment variable for the life of the guard.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The "UI thread" is whichever thread calls run_until(); posted closures wait
// in a queue until then.
class FakeUi : public UiExecutor {
 public:
  FakeUi() : owner_(std::this_thread::get_id()) {}
  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }
  bool on_ui_thread() const override { return std::this_thread::get_id() == owner_; }

  // Runs posted closures until done() holds or the time runs out.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return done();
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      fn();
    }
    return true;
  }
  void drain() {
    run_until(
        [&] {
          std::lock_guard lock(mutex_);
          return queue_.empty();
        },
        std::chrono::milliseconds(0));
  }

 private:
  std::thread::id owner_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

class RecordingEvents : public EventSink {
 public:
  bool emit(std::string_view name, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(name), payload);
    return true;
  }
  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void note_listening(std::string_view window, std::string_view event, bool listening) override {
    std::lock_guard lock(mutex_);
    listening_.emplace_back(std::string(window), std::string(event), listening);
  }
  std::vector<std::tuple<std::string, std::string, bool>> listening() const {
    std::lock_guard lock(mutex_);
    return listening_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
  std::vector<std::tuple<std::string, std::string, bool>> listening_;
};

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline AppConfig test_config() {
  AppConfig c = AppConfig::from_build();
  c.operator_url = "https://app.orvaneos.example/";
  c.operator_origin = "https://app.orvaneos.example";
  return c;
}

// Services for handlers under test: config and log folders in a temp dir, and
// the real process launcher and terminal of this system.
struct TestServices {
  TempDir dir;
  AppConfig config = test_config();
  posix::PosixProcessLauncher processes;
  posix::PosixTerminal terminal;
  RecordingEvents events;
  FakeUi ui;
  ManagedState state{terminal};  // after what its sessions use, so it ends first
  // The test program itself stands for the program's file, as it does in a
  // test build's update.
  Services services{config,
                    Paths{.config_dir = dir.path() / "config",
                          .log_dir = dir.path() / "logs",
                          .web_data_dir = dir.path() / "web",
                          .completion_work_dir = dir.path() / "completion-work",
                          .executable = posix::running_executable().value()},
                    events, ui, processes};

  // Runs a command by name as the dispatcher does, arguments read and checked
  // first, called from a local page in `main` unless told otherwise.
  CommandResult call(std::string_view name, const Json& raw = Json::object(), Call caller = {"main", kLocalOrigin}) {
    static const CommandRegistry registry = build_registry();
    const Command* command = registry.find(name);
    if (!command) return Error{"no such command: " + std::string(name)};
    return run_command(*command, raw, caller, services, state);
  }
};

}  // namespace orv::test
