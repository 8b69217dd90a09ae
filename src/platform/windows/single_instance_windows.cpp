#include "platform/windows/single_instance_windows.h"

#include <algorithm>

#include "app/instance_handover.h"
#include "core/log.h"
#include "core/os_error.h"

namespace orv::win {
namespace {

// Posted to the window: hand what it has taken to the listener.
constexpr UINT kDeliver = WM_APP + 1;

// What the window answers when it has taken a message.
constexpr LRESULT kTaken = 1;

// How often a second start looks again for a window that is not there yet.
constexpr std::chrono::milliseconds kRetry{50};

std::string os_error(const std::string& what) { return what + ": " + os_error_text(); }

// An object name of ours from the app id; a backslash would name a namespace.
std::wstring object_name(std::string_view app_id) {
  std::wstring name = to_wide(app_id);
  std::replace(name.begin(), name.end(), L'\\', L'_');
  return name + L".instance";
}

std::string current_directory() {
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::wstring dir(size, L'\0');
  const DWORD n = ::GetCurrentDirectoryW(size, dir.data());
  if (n == 0 || n >= size) return {};
  dir.resize(n);
  return to_utf8(dir);
}

HINSTANCE this_module() { return ::GetModuleHandleW(nullptr); }

enum class Sent { Taken, Missed };

// One attempt to give the running instance's window the message, waiting at
// most `wait` for it to take it. Missed: no such window yet, it refused, or
// it is hung, went away or did not answer in time.
Sent send_to_running(const std::wstring& window_class, const std::string& message, std::chrono::milliseconds wait) {
  const HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, window_class.c_str(), nullptr);
  if (window == nullptr) return Sent::Missed;
  // The running instance brings its main window forward; it may take the
  // foreground only with the leave of the process that has it, this one.
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  if (process != 0) ::AllowSetForegroundWindow(process);

  COPYDATASTRUCT data{};
  data.dwData = SingleInstance::kMessageTag;
  data.cbData = static_cast<DWORD>(message.size());
  data.lpData = const_cast<char*>(message.data());
  DWORD_PTR answer = 0;
  const UINT timeout = static_cast<UINT>(std::clamp<long long>(wait.count(), 1, 0x7FFF'FFFF));
  // ERRORONEXIT: a holder that ends while the message waits is a failure,
  // never an answer.
  const LRESULT sent = ::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                             SMTO_ABORTIFHUNG | SMTO_ERRORONEXIT, timeout, &answer);
  if (sent != 0 && static_cast<LRESULT>(answer) == kTaken) return Sent::Taken;
  if (sent != 0) log::warn("single-instance", "the running instance refused the hand-over");
  return Sent::Missed;
}

}  // namespace

std::wstring SingleInstance::window_class(std::string_view app_id) { return object_name(app_id); }

std::wstring SingleInstance::mutex_name(std::string_view app_id) { return L"Local\\" + object_name(app_id); }

SingleInstance::~SingleInstance() {
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (!class_.empty()) ::UnregisterClassW(class_.c_str(), this_module());
  if (owner_) ::ReleaseMutex(mutex_.get());
}

Result<SingleInstance::Role> SingleInstance::claim(const std::vector<std::string>& args,
                                                   std::chrono::milliseconds answer_wait) {
  if (app_id_.empty() || app_id_.size() > 200) return Error{"unusable app id for the instance lock: " + app_id_};
  const std::wstring name = mutex_name(app_id_);
  // Not inherited: the lock is this process's, never a child's.
  mutex_ = Handle(::CreateMutexW(nullptr, FALSE, name.c_str()));
  if (!mutex_) return Error{os_error("cannot open the instance lock " + to_utf8(name))};

  const std::wstring window_class = object_name(app_id_);
  const std::string message = handover_message(args, current_directory());
  const auto deadline = std::chrono::steady_clock::now() + answer_wait;
  for (;;) {
    // Waiting on the mutex between attempts notices a holder that ends at once.
    const DWORD got = ::WaitForSingleObject(mutex_.get(), static_cast<DWORD>(kRetry.count()));
    if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
      owner_ = true;
      if (got == WAIT_ABANDONED) {
        log::warn("single-instance", "the previous instance ended without letting go; taken over");
      }
      break;
    }
    if (got != WAIT_TIMEOUT) return Error{os_error("cannot take the instance lock " + to_utf8(name))};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      log::error("single-instance", "the instance holding ", to_utf8(name), " does not answer");
      mutex_ = Handle();
      return Role::NotAnswering;
    }
    if (send_to_running(window_class, message, left) == Sent::Taken) {
      log::info("single-instance", "another instance runs; handed over to it");
      return Role::HandedOver;
    }
  }

  if (auto made = make_window(); !made) return Error{made.error()};
  log::info("single-instance", "running instance; hand-over window ", to_utf8(window_class));
  return Role::Running;
}

Status SingleInstance::make_window() {
  const std::wstring window_class = object_name(app_id_);
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = &SingleInstance::window_proc;
  type.hInstance = this_module();
  type.lpszClassName = window_class.c_str();
  if (::RegisterClassExW(&type) == 0) return Error{os_error("cannot register the window class " + app_id_)};
  class_ = window_class;
  window_ = ::CreateWindowExW(0, window_class.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, this_module(), this);
  if (window_ == nullptr) return Error{os_error("cannot create the hand-over window")};
  return ok_status();
}

LRESULT CALLBACK SingleInstance::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<SingleInstance*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr) {
    if (message == WM_COPYDATA) {
      return self->take(reinterpret_cast<const COPYDATASTRUCT*>(lparam)) ? kTaken : 0;
    }
    if (message == kDeliver) {
      self->deliver();
      return 0;
    }
    if (message == WM_NCDESTROY) {
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      self->window_ = nullptr;
    }
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// Any process of the desktop (the signed-in user's session; the system keeps
// lower-integrity ones out) can send copied data to the window: only a
// message of ours is taken. The sender waits for the answer, so the listener
// runs later, from the message loop.
bool SingleInstance::take(const COPYDATASTRUCT* data) {
  if (data == nullptr || data->dwData != kMessageTag) {
    log::warn("single-instance", "ignored copied data that is no hand-over");
    return false;
  }
  if (data->cbData > kMaxHandoverMessage || (data->cbData > 0 && data->lpData == nullptr)) {
    log::warn("single-instance", "ignored a hand-over message of ", data->cbData, " bytes");
    return false;
  }
  auto message = read_handover_message(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
  if (!message) {
    log::warn("single-instance", "ignored a malformed hand-over message: ", message.error());
    return false;
  }
  log::info("single-instance", "a second start handed over (", message->value("args", Json::array()).size(),
            " arguments)");
  if (pending_.size() >= kMaxPending) pending_.pop_front();
  pending_.push_back(std::move(*message));
  if (on_message_) ::PostMessageW(window_, kDeliver, 0, 0);
  return true;
}

void SingleInstance::listen(std::function<void(const Json&)> on_message) {
  if (window_ == nullptr) return;
  on_message_ = std::move(on_message);
  if (!pending_.empty()) ::PostMessageW(window_, kDeliver, 0, 0);
}

void SingleInstance::deliver() {
  while (!pending_.empty() && on_message_) {
    Json message = std::move(pending_.front());
    pending_.pop_front();
    on_message_(message);
  }
}

}  // namespace orv::win
