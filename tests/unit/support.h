// Shared pieces for unit tests: a UI queue run by the test thread, an event
// recorder, a temporary folder, one environment variable set for a while and
// a Services bundle wired to them. Portable: what the services need of the
// operating system's back end comes from a header per system.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/dispatch.h"
#include "app/managed_state.h"
#include "core/executor.h"
#include "core/files.h"
#include "core/os.h"
#include "core/os_error.h"
#include "lib/app_config.h"
#include "lib/app_control.h"
#include "lib/events.h"
#include "lib/services.h"
#include "lib/window_host.h"

#ifdef _WIN32
#include "support_windows.h"
#else
#include "support_linux.h"
#endif

namespace orv::test {

// Sets (value) or removes (nullptr) one variable of this process's
// environment, as os::env() and os::environment() read it.
inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
  // The system's own block, which the seam reads; the C runtime's copy of it
  // (getenv) does not follow, and nothing of ours reads that copy.
  const std::wstring wide_value = value ? wide(value) : std::wstring();
  ASSERT_TRUE(::SetEnvironmentVariableW(wide(name).c_str(), value ? wide_value.c_str() : nullptr) ||
              (!value && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND))
      << name;
#else
  ASSERT_EQ(value ? ::setenv(name, value, 1) : ::unsetenv(name), 0) << name;
#endif
}

// Sets or clears one environment variable for the life of the guard.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name), old_(os::env(name)) { set_env(name, value); }
  ~EnvGuard() { set_env(name_, old_ ? old_->c_str() : nullptr); }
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

// A fresh folder under the system's temporary folder that only the user may
// enter, removed afterwards with everything in it.
class TempDir {
 public:
  TempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::array<std::byte, 6> random{};
      if (const std::error_code e = os::random_bytes(random)) {
        ADD_FAILURE() << "no random bytes for a folder name: " << e.message();
        return;
      }
      std::string name = "orvane-test-";
      for (const std::byte b : random) {
        name += "0123456789abcdef"[static_cast<int>(b) >> 4];
        name += "0123456789abcdef"[static_cast<int>(b) & 15];
      }
      const std::error_code made = files::make_private_folder(base / name);
      if (!made) {
        path_ = base / name;
        return;
      }
      if (made != std::errc::file_exists) {
        ADD_FAILURE() << "cannot make a folder in " << files::utf8_of(base) << ": " << made.message();
        return;
      }
    }
    ADD_FAILURE() << "every folder name tried exists in " << files::utf8_of(base);
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The system's words for an error, by its number on each system (errno on
// POSIX, GetLastError on Windows).
inline std::string system_text([[maybe_unused]] int posix_error, [[maybe_unused]] unsigned long windows_error) {
#ifdef _WIN32
  return os_error_text(static_cast<int>(windows_error));
#else
  return os_error_text(posix_error);
#endif
}

// Makes a symbolic link at `at` holding the text `to`: nothing, or why not.
// libstdc++ makes none on Windows, so the system is asked itself there;
// Windows gives links to users with developer mode only, and Wine makes none.
inline std::error_code make_link(const std::filesystem::path& to, const std::filesystem::path& at, bool to_folder) {
  std::error_code ec;
#ifdef _WIN32
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (to_folder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (!::CreateSymbolicLinkW(at.c_str(), to.c_str(), flags)) {
    ec = last_os_error();
  } else if (const DWORD made = ::GetFileAttributesW(at.c_str());
             made == INVALID_FILE_ATTRIBUTES || !(made & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Wine says yes and makes nothing.
    ec = std::error_code(ERROR_NOT_SUPPORTED, os_category());
  }
#else
  if (to_folder) {
    std::filesystem::create_directory_symlink(to, at, ec);
  } else {
    std::filesystem::create_symlink(to, at, ec);
  }
#endif
  return ec;
}

// Makes a link (test::make_link), or skips the test where the system gives
// the user none.
#define ORV_MAKE_LINK(to, at, to_folder)                                                \
  do {                                                                                  \
    if (const std::error_code link_error = ::orv::test::make_link(to, at, to_folder)) { \
      GTEST_SKIP() << "links cannot be made here: " << link_error.message();            \
    }                                                                                   \
  } while (0)

inline AppConfig test_config() {
  AppConfig c = AppConfig::from_build();
  c.operator_url = "https://app.orvaneos.example/";
  c.operator_origin = "https://app.orvaneos.example";
  return c;
}

// Services for handlers under test: config and log folders in a temp dir, and
// the process launcher and terminal of this system's back end.
struct TestServices {
  TempDir dir;
  AppConfig config = test_config();
  SystemProcesses processes;
  SystemTerminal terminal;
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
                          .executable = this_program()},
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

// Windows as plain state, for what drives them (the tray, the shortcuts);
// every operation is recorded as "op label".
class FakeWindows : public WindowHost {
 public:
  std::set<std::string, std::less<>> labels{"main"};
  std::string focused = "main";  // the focused window's label; "" for none
  bool visible = true, fullscreen = false;
  std::vector<std::string> calls;

  bool exists(std::string_view label) const override { return labels.count(label) > 0; }
  void open_local(std::string_view label) override { record("open", label); }
  void show(std::string_view label) override {
    record("show", label);
    visible = true;
  }
  void hide(std::string_view label) override {
    record("hide", label);
    visible = false;
    if (focused == label) focused.clear();
  }
  void focus(std::string_view label) override {
    record("focus", label);
    focused = label;
  }
  void unminimize(std::string_view label) override { record("unminimize", label); }
  bool is_visible(std::string_view) const override { return visible; }
  bool is_focused(std::string_view label) const override { return focused == label; }
  bool is_fullscreen(std::string_view) const override { return fullscreen; }
  void set_fullscreen(std::string_view label, bool on) override {
    record(on ? "fullscreen-on" : "fullscreen-off", label);
    fullscreen = on;
  }
  void request_close(std::string_view label) override { record("close", label); }
  Status eval(std::string_view, std::string_view) override { return ok_status(); }
  Status navigate(std::string_view, std::string_view) override { return ok_status(); }
  Status create_browser_view(BrowserViewSetup) override { return ok_status(); }

 private:
  void record(std::string_view op, std::string_view label) {
    calls.push_back(std::string(op) + " " + std::string(label));
  }
};

// The application: quits and restarts counted.
class FakeApp : public AppControl {
 public:
  std::vector<int> quits;
  int restarts = 0;
  void quit(int status) override { quits.push_back(status); }
  void restart() override { ++restarts; }
};

}  // namespace orv::test
