// The program's four global shortcuts on Windows: each combination of the
// user's shortcuts.json (the defaults where it says nothing) is a hot key
// (RegisterHotKey) of a hidden message window, and WM_HOTKEY runs its
// action. A combination another program holds, or one Windows refuses, is
// logged and told to the user once, together with what was wrong with the
// file; the other shortcuts still work and the program runs on. While our
// terminal window has the focus, Ctrl+Shift+V pastes there, whatever action
// the combination is bound to. UI thread only: hot keys belong to the thread
// that registers them, and its message loop delivers them.
//
// Use (the Windows main, after the tray, once `main` exists):
//   win::Shortcuts shortcuts(paths.config_dir / "shortcuts.json",
//                            [&tray](std::string_view title, std::string_view body) { tray.notify(title, body); });
//   shortcuts.install(windows, [&] { /* paste into the terminal's web view */ });
// `windows` outlives `shortcuts`.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shortcuts_settings.h"
#include "core/result.h"
#include "lib/window_host.h"
#include "platform/windows/wide.h"

namespace orv::win {

class Shortcuts {
 public:
  using TellUser = std::function<void(std::string_view title, std::string_view body)>;

  Shortcuts(std::filesystem::path settings_file, TellUser tell_user);
  ~Shortcuts();
  Shortcuts(const Shortcuts&) = delete;
  Shortcuts& operator=(const Shortcuts&) = delete;

  // Once. Fails only when the hidden window cannot be made (then no
  // shortcut works); every other trouble is told to the user.
  Status install(WindowHost& windows, std::function<void()> paste_in_terminal = {});

  // A registered hot key: its WM_HOTKEY carries `id`.
  struct HotKey {
    int id;
    std::string action;
    KeyCombination keys;
    WindowsHotKey hot_key;
    void (*on_press)(WindowHost& windows);
  };
  const std::vector<HotKey>& hot_keys() const { return hot_keys_; }
  HWND window() const { return window_; }

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void on_hot_key(int id);

  std::filesystem::path settings_file_;
  TellUser tell_user_;
  WindowHost* windows_ = nullptr;
  std::function<void()> paste_in_terminal_;
  HWND window_ = nullptr;
  std::vector<HotKey> hot_keys_;
};

}  // namespace orv::win
