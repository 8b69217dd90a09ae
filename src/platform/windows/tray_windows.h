// The tray icon on Windows: Shell_NotifyIconW (version 4) on a hidden
// top-level window of its own, which also hears the shell's TaskbarCreated
// broadcast (a restarted Explorer has forgotten every icon) and adds the icon
// again. The icon is the program's own (icon resource 1 of the executable) at
// the small-icon size of the current DPI. The right button (or the menu key)
// opens the menu; the left button, once released, calls on_left_click. UI
// thread only: the thread's message loop delivers the icon's messages.
//
// Use (the Windows main, like setup() of the Linux one):
//   win::Tray tray;
//   TraySettings settings;
//   settings.name = std::string(kTrayIconId);
//   settings.tooltip = std::string(kTrayTooltip);
//   for (const TrayMenuItem& item : kTrayMenu) settings.menu.push_back({std::string(item.id), std::string(item.text)});
//   settings.on_menu = [&windows, &app](std::string_view id) { on_tray_menu(id, windows, app); };
//   settings.on_left_click = [&windows] { on_tray_left_click(windows); };
//   if (auto created = tray.create(std::move(settings)); !created) ...;  // no window: fatal
//   ... tray.notify(title, body) to tell the user something once.
// icon_name and icon_png of TraySettings are not used here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/tray_settings.h"
#include "core/result.h"
#include "platform/windows/wide.h"

namespace orv::win {

// Copies `text` into the fixed buffer of `capacity` characters (with its
// terminating zero) the shell's structures have; a text too long ends in
// "…" and is never cut inside a surrogate pair.
void copy_fitted(std::wstring_view text, wchar_t* buffer, size_t capacity);

class Tray {
 public:
  // The icon's messages to the window, and the icon's number.
  static constexpr UINT kCallbackMessage = WM_APP + 1;
  static constexpr UINT kIconId = 1;
  // The icon resource of the executable.
  static constexpr int kIconResource = 1;

  Tray() = default;
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Makes the window and adds the icon. Fails when the window or the icon
  // cannot be had; a shell that is not there yet is no failure: the icon
  // comes when the taskbar does. `module` holds the icon resource (null: the
  // executable).
  Status create(TraySettings settings, HINSTANCE module = nullptr);

  // Tells the user something in a balloon of the icon, once; while the
  // shell holds no icon, when it next does.
  void notify(std::string_view title, std::string_view body);

  // The menu as it is shown, its items numbered from 1 in menu order; the
  // caller destroys it.
  HMENU build_menu() const;

  // What shows the menu and returns the chosen item's number (0: none).
  // TrackPopupMenu unless a test puts something else here.
  using MenuTracker = std::function<UINT(HMENU menu, HWND owner, POINT at)>;
  void set_menu_tracker(MenuTracker tracker) { tracker_ = std::move(tracker); }

  HWND window() const { return window_; }
  HICON icon() const { return icon_; }
  // Whether the shell took the icon the last time it was added.
  bool shown() const { return shown_; }

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  Status load_icon();
  void add_icon();
  void show_notice();
  void show_menu(POINT at);

  TraySettings settings_;
  HINSTANCE module_ = nullptr;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbar_created_ = 0;
  bool shown_ = false;
  bool notice_pending_ = false;
  std::wstring notice_title_;
  std::wstring notice_body_;
  MenuTracker tracker_;
};

}  // namespace orv::win
