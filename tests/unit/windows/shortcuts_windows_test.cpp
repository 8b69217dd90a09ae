// The global shortcuts against the real hot-key table of Wine: hot keys of
// ours and of another thread, and the messages they send.
#include "platform/windows/shortcuts_windows.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "desktop_test_support.h"

namespace orv::win {
namespace {

using namespace test_support;

// A thread that holds hot keys, as another program would.
class OtherThread {
 public:
  OtherThread() : thread_([this] { run(); }) {}
  ~OtherThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    thread_.join();
  }

  // Registers the combination on the other thread; its GetLastError on
  // failure, 0 on success. Registered keys stay until the thread ends.
  DWORD take(const WindowsHotKey& keys) {
    std::unique_lock lock(mutex_);
    request_ = keys;
    has_request_ = true;
    ready_.notify_all();
    ready_.wait(lock, [&] { return !has_request_; });
    return result_;
  }

 private:
  void run() {
    int next_id = 1;
    std::vector<int> ids;
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return stop_ || has_request_; });
      if (has_request_) {
        const int id = next_id++;
        result_ = ::RegisterHotKey(nullptr, id, request_.modifiers, request_.virtual_key) ? 0 : ::GetLastError();
        if (result_ == 0) ids.push_back(id);
        has_request_ = false;
        ready_.notify_all();
        continue;
      }
      break;
    }
    for (int id : ids) ::UnregisterHotKey(nullptr, id);
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  WindowsHotKey request_;
  bool has_request_ = false;
  bool stop_ = false;
  DWORD result_ = 0;
  std::thread thread_;
};

// The test before, another program of the prefix, may still hold its hot keys
// for a moment after its end was seen: the server releases them once it has
// cleaned up after the process.
DWORD take_once_free(OtherThread& other, WindowsHotKey keys) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  DWORD result = other.take(keys);
  while (result == ERROR_HOTKEY_ALREADY_REGISTERED && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    result = other.take(keys);
  }
  return result;
}

class WindowsShortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every combination the tests use is free before they start.
    {
      OtherThread probe;
      for (const WindowsHotKey keys :
           {WindowsHotKey{0x4006, 'V'}, WindowsHotKey{0x4003, 'T'}, WindowsHotKey{0x4003, 'B'},
            WindowsHotKey{0x4003, 'N'}, WindowsHotKey{0x4003, 0x76}}) {
        ASSERT_EQ(take_once_free(probe, keys), 0u) << "a hot key of an earlier test is still held";
      }
    }
    dir_ = std::filesystem::temp_directory_path() / ("orvane-hotkeys-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path file() const { return dir_ / "shortcuts.json"; }

  Shortcuts::TellUser tell() {
    return [this](std::string_view title, std::string_view body) {
      told_.push_back(std::string(title) + "|" + std::string(body));
    };
  }

  static std::vector<std::string> actions(const Shortcuts& shortcuts) {
    std::vector<std::string> out;
    for (const auto& h : shortcuts.hot_keys()) out.push_back(h.action + "=" + display_name(h.keys));
    return out;
  }

  static void press(const Shortcuts& shortcuts, std::string_view action) {
    for (const auto& h : shortcuts.hot_keys()) {
      if (h.action == action) {
        ::PostMessageW(shortcuts.window(), WM_HOTKEY, static_cast<WPARAM>(h.id),
                       MAKELPARAM(h.hot_key.modifiers & 0xF, h.hot_key.virtual_key));
      }
    }
    pump();
  }

  std::filesystem::path dir_;
  std::vector<std::string> told_;
};

constexpr WindowsHotKey kCtrlAltT{0x4003, 'T'};
constexpr WindowsHotKey kCtrlAltB{0x4003, 'B'};

TEST_F(WindowsShortcuts, AHeldCombinationIsToldOnceAndTheOthersWork) {
  OtherThread other;
  ASSERT_EQ(other.take(kCtrlAltT), 0u);
  FakeWindows windows;
  windows.labels.insert("terminal");
  {
    Shortcuts shortcuts(file(), tell());
    ASSERT_TRUE(shortcuts.install(windows));
    EXPECT_EQ(actions(shortcuts), (std::vector<std::string>{"toggle_main=Ctrl+Shift+V", "open_browser=Ctrl+Alt+B",
                                                            "open_brain=Ctrl+Alt+N"}));
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_EQ(told_[0],
              "Some OrvaneOS shortcuts are not available|Ctrl+Alt+T is held by another program.\n"
              "Change or switch off OrvaneOS's shortcuts in " +
                  to_utf8(file().wstring()) + ".");
    // Ours now: another program is refused them.
    EXPECT_EQ(other.take(kCtrlAltB), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));

    press(shortcuts, "open_browser");
    press(shortcuts, "open_brain");
    press(shortcuts, "toggle_main");  // main is visible and focused: hidden
    EXPECT_EQ(windows.calls, (Calls{"open browser", "open brain", "hide main"}));
    // A hot key of no shortcut of ours does nothing.
    ::PostMessageW(shortcuts.window(), WM_HOTKEY, 99, 0);
    pump();
    EXPECT_EQ(windows.calls.size(), 3u);
  }
  // Given back at the end.
  EXPECT_EQ(other.take(kCtrlAltB), 0u);
}

TEST_F(WindowsShortcuts, TheFileMovesAndSwitchesOffShortcutsAndItsMistakesAreTold) {
  std::ofstream(file()) << R"({"toggle_main": null, "open_browser": "Ctrl+Alt+F7", "open_brain": "Ctrl+Alt+Scroll"})";
  FakeWindows windows;
  Shortcuts shortcuts(file(), tell());
  ASSERT_TRUE(shortcuts.install(windows));
  EXPECT_EQ(actions(shortcuts), (std::vector<std::string>{"open_terminal=Ctrl+Alt+T", "open_browser=Ctrl+Alt+F7",
                                                          "open_brain=Ctrl+Alt+N"}));
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_NE(told_[0].find(to_utf8(file().wstring()) + " open_brain: \"Ctrl+Alt+Scroll\": unknown key \"Scroll\""),
            std::string::npos)
      << told_[0];
  EXPECT_EQ(told_[0].find("toggle_main"), std::string::npos) << told_[0];
  // Switched off: free for other programs.
  OtherThread other;
  EXPECT_EQ(other.take({0x4006, 'V'}), 0u);
  EXPECT_EQ(other.take({0x4003, 0x76}), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));

  press(shortcuts, "open_browser");
  EXPECT_EQ(windows.calls, Calls{"open browser"});
}

TEST_F(WindowsShortcuts, CtrlShiftVPastesInOurFocusedTerminal) {
  FakeWindows windows;
  windows.labels.insert("terminal");
  int pastes = 0;
  Shortcuts shortcuts(file(), tell());
  ASSERT_TRUE(shortcuts.install(windows, [&] { ++pastes; }));
  EXPECT_EQ(told_, std::vector<std::string>{});

  windows.focused = "terminal";
  press(shortcuts, "toggle_main");
  EXPECT_EQ(pastes, 1);
  EXPECT_EQ(windows.calls, Calls{});

  windows.focused = "browser";
  press(shortcuts, "toggle_main");
  EXPECT_EQ(pastes, 1);
  EXPECT_EQ(windows.calls, (Calls{"show main", "unminimize main", "focus main"}));
}

}  // namespace
}  // namespace orv::win
