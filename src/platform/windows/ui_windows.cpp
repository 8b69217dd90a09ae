#include "platform/windows/ui_windows.h"

#include <stdexcept>
#include <utility>

#include "core/os_error.h"

namespace orv::win {
namespace {

constexpr wchar_t kWindowClass[] = L"OrvaneOS.UiThread";
// Private to our window class: WM_APP and up are free for a class's own use.
constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT kEndLoopMessage = WM_APP + 2;

}  // namespace

Win32Ui::Win32Ui() : ui_thread_(std::this_thread::get_id()) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Win32Ui::window_proc;
  wc.hInstance = instance;
  wc.lpszClassName = kWindowClass;
  // A second Win32Ui in the same process (tests) finds the class there.
  if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw std::runtime_error("cannot register the UI thread's window class: " + os_error_text());
  }
  // Never shown; a tool window so that nothing of it reaches the task bar.
  window_ =
      ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, this);
  if (!window_) throw std::runtime_error("cannot make the UI thread's window: " + os_error_text());
}

Win32Ui::~Win32Ui() {
  if (window_) ::DestroyWindow(window_);
}

void Win32Ui::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
  if (wake_pending_) return;
  // One wake-up message stands for the whole queue, so a flood of posts never
  // fills the thread's message queue (10,000 messages).
  wake_pending_ = ::PostMessageW(window_, kWakeMessage, 0, 0) != 0;
}

void Win32Ui::run_posted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    wake_pending_ = false;
  }
  // What these closures post goes to the next wake-up: after this message.
  for (auto& fn : batch) fn();
}

int Win32Ui::run() {
  MSG msg;
  while (true) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);
    if (got == -1) return 1;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

void Win32Ui::end_loop(int status) {
  ::PostMessageW(window_, kEndLoopMessage, static_cast<WPARAM>(static_cast<unsigned>(status)), 0);
}

LRESULT CALLBACK Win32Ui::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32Ui*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case kWakeMessage:
      self->run_posted();
      return 0;
    case kEndLoopMessage:
      ::PostQuitMessage(static_cast<int>(static_cast<unsigned>(wparam)));
      return 0;
    case WM_CLOSE:
      // A polite end asked of the program's windows (taskkill without /F) is
      // a quit like the tray's; the window itself stays until we are done.
      ::PostQuitMessage(0);
      return 0;
    case WM_QUERYENDSESSION:
      // Nothing of ours asks to keep the session: it may end.
      return TRUE;
    case WM_ENDSESSION:
      if (wparam) {
        if (self->session_end_) self->session_end_();
        ::PostQuitMessage(0);
      }
      return 0;
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

Win32AppControl::Win32AppControl(Win32Ui& ui) : ui_(ui) {
  ui_.on_session_end([this] {
    status_ = 0;
    if (shutdown_) shutdown_();
  });
}

void Win32AppControl::quit(int status) {
  status_ = status;
  ui_.end_loop(status);
}

void Win32AppControl::restart() {
  restart_ = true;
  quit(0);
}

}  // namespace orv::win
