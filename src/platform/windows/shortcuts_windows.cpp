/*
 * Registers global hot keys on a message-only window and runs the matching action when one is
 * pressed. install creates the window, reads the settings and registers each chosen combination,
 * gathering problems into a single notice. Presses then arrive at window_proc, which finds the
 * object through the window's user data and passes the id to on_hot_key. The list of registered
 * keys links the two halves and tells the destructor what to release.
 */
#include "platform/windows/shortcuts_windows.h"

#include "app/tray_menu.h"
#include "core/log.h"
#include "core/os_error.h"

namespace orv::win {
namespace {

constexpr wchar_t kWindowClass[] = L"OrvaneOS.ShortcutWindow";

}  // namespace

Shortcuts::Shortcuts(std::filesystem::path settings_file, TellUser tell_user)
    : settings_file_(std::move(settings_file)), tell_user_(std::move(tell_user)) {}

Shortcuts::~Shortcuts() {
  // Without a window no hot key was registered. Otherwise the keys go first, while their window
  // still exists, and the user data is cleared so that messages sent during DestroyWindow no
  // longer reach this object.
  if (!window_) return;
  for (const HotKey& hot_key : hot_keys_) ::UnregisterHotKey(window_, hot_key.id);
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  ::DestroyWindow(window_);
}

Status Shortcuts::install(WindowHost& windows, std::function<void()> paste_in_terminal) {
  // window_ marks a finished creation; it stays null when the class or the window fails, so
  // install can then be called again.
  if (window_) return Error{"the shortcuts are installed already"};
  windows_ = &windows;
  paste_in_terminal_ = std::move(paste_in_terminal);

  HINSTANCE module = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = window_proc;
  wc.hInstance = module;
  wc.lpszClassName = kWindowClass;
  // The class stays registered after the window is destroyed, so a later Shortcuts in the same
  // process finds it there and uses it.
  if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return Error{"cannot register the shortcuts' window class: " + os_error_text()};
  }
  // The last argument reaches window_proc with WM_NCCREATE, before this call returns.
  window_ =
      ::CreateWindowExW(0, kWindowClass, L"OrvaneOS shortcuts", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, this);
  if (!window_) return Error{"cannot create the shortcuts' window: " + os_error_text()};

  const std::vector<ShortcutDefault> defaults = global_shortcut_defaults();
  ShortcutSettings settings = read_shortcut_settings(settings_file_, defaults);
  const std::vector<WindowsHotKeyChoice> choices = windows_hot_key_choices(settings, defaults);
  const std::string file = to_utf8(settings_file_.wstring());
  std::vector<std::string> trouble;
  for (const std::string& problem : settings.problems) {
    log::error("shortcuts", file, " ", problem);
    trouble.push_back(file + " " + problem);
  }

  for (size_t i = 0; i < kGlobalShortcuts.size(); ++i) {
    // Paired by position: choices must hold one entry for each of kGlobalShortcuts, in the same
    // order.
    const WindowsHotKeyChoice& choice = choices[i];
    if (!choice.hot_key) {
      log::info("shortcuts", choice.action, " is switched off in ", file);
      continue;
    }
    // Ids follow the table, not hot_keys_: if the second shortcut is off or refused, ids 1 and 3
    // stand next to each other in the list.
    const int id = static_cast<int>(i) + 1;
    const std::string name = display_name(*choice.keys);
    if (!::RegisterHotKey(window_, id, choice.hot_key->modifiers, choice.hot_key->virtual_key)) {
      // Taken at once, before the formatting and logging below can change it.
      const DWORD err = ::GetLastError();
      const std::string reason = os_error_text(static_cast<int>(err));
      log::warn("shortcuts", "cannot register ", name, " for ", choice.action, ": ", reason, "; ", choice.action,
                " runs without a shortcut");
      trouble.push_back(name +
                        (err == ERROR_HOTKEY_ALREADY_REGISTERED ? " is held by another program" : ": " + reason));
      continue;
    }
    log::info("shortcuts", name, " runs ", choice.action);
    // Only a successful registration gets here, so the destructor releases just the keys this
    // window holds.
    hot_keys_.push_back({id, choice.action, *choice.keys, *choice.hot_key, kGlobalShortcuts[i].on_press});
  }

  if (!trouble.empty() && tell_user_) {
    const ShortcutNotice notice = shortcut_trouble_notice(trouble, file);
    tell_user_(notice.title, notice.body);
  }
  return ok_status();
}

void Shortcuts::on_hot_key(int id) {
  for (const HotKey& hot_key : hot_keys_) {
    if (hot_key.id != id) continue;
    // Without a paste function the bound action runs even when the terminal has the focus.
    if (paste_in_terminal_ && pastes_in_terminal(hot_key.keys, *windows_)) {
      paste_in_terminal_();
    } else {
      hot_key.on_press(*windows_);
    }
    return;
  }
}

LRESULT CALLBACK Shortcuts::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Shortcuts*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // self is null for messages that come before WM_NCCREATE and once the destructor has cleared it;
  // those get the default handling.
  if (self && message == WM_HOTKEY) {
    self->on_hot_key(static_cast<int>(wparam));
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace orv::win
