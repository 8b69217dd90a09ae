#include "platform/windows/tray_windows.h"

// wide.h first: it sets the Windows version the headers below see.
#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <cstdio>

#include "core/log.h"
#include "core/os_error.h"

namespace orv::win {
namespace {

constexpr wchar_t kWindowClass[] = L"OrvaneOS.TrayWindow";

Status register_class(HINSTANCE module, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = proc;
  wc.hInstance = module;
  wc.lpszClassName = kWindowClass;
  if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return Error{"cannot register the tray's window class: " + os_error_text()};
  }
  return ok_status();
}

// Menu texts mark their access key with '&'; ours have none.
std::wstring menu_text(std::string_view text) {
  std::wstring out;
  for (wchar_t c : to_wide(text)) {
    out += c;
    if (c == L'&') out += L'&';
  }
  return out;
}

// comctl32 exports LoadIconWithScaleDown from version 6 on; without it the
// icon is loaded by LoadImageW, which scales the nearest smaller image up.
using LoadIconWithScaleDownFn = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, int, HICON*);

LoadIconWithScaleDownFn scale_down_loader() {
  HMODULE comctl = ::LoadLibraryW(L"comctl32.dll");
  if (!comctl) return nullptr;
  FARPROC proc = ::GetProcAddress(comctl, "LoadIconWithScaleDown");
  return reinterpret_cast<LoadIconWithScaleDownFn>(reinterpret_cast<void (*)()>(proc));
}

std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = Tray::kIconId;
  return data;
}

}  // namespace

void copy_fitted(std::wstring_view text, wchar_t* buffer, size_t capacity) {
  if (capacity == 0) return;
  if (text.size() < capacity) {
    text.copy(buffer, text.size());
    buffer[text.size()] = L'\0';
    return;
  }
  size_t keep = capacity >= 2 ? capacity - 2 : 0;  // room for "…" and the zero
  // A high surrogate whose low half would be cut goes too.
  if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;
  text.copy(buffer, keep);
  if (capacity >= 2) buffer[keep++] = L'\u2026';
  buffer[keep] = L'\0';
}

Tray::~Tray() {
  if (window_) {
    NOTIFYICONDATAW data = icon_data(window_);
    if (shown_) ::Shell_NotifyIconW(NIM_DELETE, &data);
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  if (icon_) ::DestroyIcon(icon_);
}

Status Tray::create(TraySettings settings, HINSTANCE module) {
  if (window_) return Error{"the tray icon exists already"};
  settings_ = std::move(settings);
  module_ = module ? module : ::GetModuleHandleW(nullptr);
  if (auto registered = register_class(::GetModuleHandleW(nullptr), window_proc); !registered) return registered;
  taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  // Hidden and top-level: a message-only window would not hear the shell's
  // broadcast.
  window_ = ::CreateWindowExW(0, kWindowClass, L"OrvaneOS tray", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), this);
  if (!window_) return Error{"cannot create the tray's window: " + os_error_text()};
  if (auto loaded = load_icon(); !loaded) return loaded;
  add_icon();
  return ok_status();
}

Status Tray::load_icon() {
  const UINT dpi = ::GetDpiForWindow(window_);
  const int cx = ::GetSystemMetricsForDpi(SM_CXSMICON, dpi ? dpi : USER_DEFAULT_SCREEN_DPI);
  const int cy = ::GetSystemMetricsForDpi(SM_CYSMICON, dpi ? dpi : USER_DEFAULT_SCREEN_DPI);
  HICON icon = nullptr;
  static const LoadIconWithScaleDownFn scale_down = scale_down_loader();
  if (scale_down) {
    if (const HRESULT hr = scale_down(module_, MAKEINTRESOURCEW(kIconResource), cx, cy, &icon); FAILED(hr)) {
      return Error{"cannot load the tray icon (icon resource " + std::to_string(kIconResource) +
                   "): " + hresult_text(hr)};
    }
  } else {
    icon = static_cast<HICON>(::LoadImageW(module_, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, cx, cy, 0));
    if (!icon) {
      return Error{"cannot load the tray icon (icon resource " + std::to_string(kIconResource) +
                   "): " + os_error_text()};
    }
  }
  if (icon_) ::DestroyIcon(icon_);
  icon_ = icon;
  return ok_status();
}

void Tray::add_icon() {
  NOTIFYICONDATAW data = icon_data(window_);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kCallbackMessage;
  data.hIcon = icon_;
  copy_fitted(to_wide(settings_.tooltip), data.szTip, std::size(data.szTip));
  // An icon of an earlier shell may still be there.
  ::Shell_NotifyIconW(NIM_DELETE, &data);
  shown_ = ::Shell_NotifyIconW(NIM_ADD, &data);
  if (!shown_) {
    log::warn("tray", "the shell did not take the tray icon; it is added when the taskbar is there");
    return;
  }
  data.uVersion = NOTIFYICON_VERSION_4;
  if (!::Shell_NotifyIconW(NIM_SETVERSION, &data)) {
    log::warn("tray", "the shell refused version 4 of the tray icon's messages");
  }
  show_notice();
}

void Tray::notify(std::string_view title, std::string_view body) {
  notice_title_ = to_wide(title);
  notice_body_ = to_wide(body);
  notice_pending_ = true;
  show_notice();
}

void Tray::show_notice() {
  if (!notice_pending_ || !shown_) return;
  NOTIFYICONDATAW data = icon_data(window_);
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_WARNING;
  copy_fitted(notice_title_, data.szInfoTitle, std::size(data.szInfoTitle));
  copy_fitted(notice_body_, data.szInfo, std::size(data.szInfo));
  if (::Shell_NotifyIconW(NIM_MODIFY, &data)) {
    notice_pending_ = false;
  } else {
    log::warn("tray", "the shell did not show the notice \"", to_utf8(notice_title_), "\"");
  }
}

HMENU Tray::build_menu() const {
  HMENU menu = ::CreatePopupMenu();
  if (!menu) return nullptr;
  for (size_t i = 0; i < settings_.menu.size(); ++i) {
    ::AppendMenuW(menu, MF_STRING, i + 1, menu_text(settings_.menu[i].text).c_str());
  }
  return menu;
}

void Tray::show_menu(POINT at) {
  HMENU menu = build_menu();
  if (!menu) {
    log::warn("tray", "cannot make the tray menu: ", os_error_text());
    return;
  }
  // The menu closes when the user clicks elsewhere only if our window is in
  // the foreground while it is open, and the posted WM_NULL lets a second
  // click on the icon open it again.
  ::SetForegroundWindow(window_);
  UINT chosen = 0;
  if (tracker_) {
    chosen = tracker_(menu, window_, at);
  } else {
    const UINT align = ::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    chosen = static_cast<UINT>(
        ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | align, at.x, at.y, 0,
                         window_, nullptr));
  }
  ::PostMessageW(window_, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
  if (chosen >= 1 && chosen <= settings_.menu.size() && settings_.on_menu) {
    settings_.on_menu(settings_.menu[chosen - 1].id);
  }
}

LRESULT Tray::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kCallbackMessage) {
    // Version 4: the event in the low word of lParam, the icon in the high
    // word, the anchor point in wParam.
    if (HIWORD(lparam) != kIconId) return 0;
    switch (LOWORD(lparam)) {
      case WM_LBUTTONUP:
      case NIN_KEYSELECT:
        if (settings_.on_left_click) settings_.on_left_click();
        break;
      // The right button's release comes first and is left alone: the
      // WM_CONTEXTMENU after it (also sent for the menu key) opens the menu.
      case WM_CONTEXTMENU:
        show_menu(POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
        break;
      default:
        break;
    }
    return 0;
  }
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    log::info("tray", "the taskbar was created again; adding the tray icon");
    // The DPI may have changed with the new shell.
    if (auto loaded = load_icon(); !loaded) log::warn("tray", loaded.error());
    add_icon();
    return 0;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

LRESULT CALLBACK Tray::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Tray*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self || !self->window_) return ::DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

}  // namespace orv::win
