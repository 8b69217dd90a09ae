// One running instance per signed-in user on Windows. The first process takes
// the named mutex "Local\<app id>.instance" and makes a hidden message-only
// window of the class "<app id>.instance". A later start finds the mutex
// held, finds that window, lets the running instance's process take the
// foreground, and sends its arguments and working directory to it as one
// JSON message (instance_handover.h) with WM_COPYDATA; once the window has
// taken it, the later start ends. The system abandons a mutex whose holder
// died, and an abandoned mutex goes to the next start. A holder that lives
// but does not answer keeps the session's one instance: a later start never
// runs beside it.
//
// Use in main, on the thread that runs the message loop:
//
//   win::SingleInstance instance(config.app_id);
//   auto role = instance.claim(arguments, handover_answer_wait(win::SingleInstance::kAnswerWait));
//   if (!role) fatal("...single-instance guard: " + role.error());
//   if (*role == win::SingleInstance::Role::HandedOver) return 0;  // before any window
//   if (*role == win::SingleInstance::Role::NotAnswering) { message box "<product> is running but not answering.";
//   return 1; }
//   ...
//   instance.listen([&windows](const Json&) { bring_forward_main(windows); });
//
// handover_answer_wait (app/instance_handover.h) reads ORVANE_HANDOVER_WAIT_MS
// in test builds, as on Linux.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/instance_handover.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/windows/wide.h"

namespace orv::win {

class SingleInstance {
 public:
  using Role = InstanceRole;
  static constexpr std::chrono::milliseconds kAnswerWait = kHandoverAnswerWait;

  // The tag of a hand-over message in COPYDATASTRUCT::dwData; the window
  // ignores copied data with any other.
  static constexpr ULONG_PTR kMessageTag = 0x4F52'5648;  // "ORVH"

  // Hand-over messages the window keeps before listen(); beyond this the
  // oldest goes (each only asks to bring the main window forward).
  static constexpr size_t kMaxPending = 16;

  explicit SingleInstance(std::string app_id) : app_id_(std::move(app_id)) {}
  // On the thread that called claim: it owns the mutex and the window.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The UI thread, before any window. HandedOver: the running instance has
  // taken the message and this process should end with status 0. While the
  // mutex is held, the hand-over is tried until the window takes it or
  // `answer_wait` has passed (NotAnswering); a holder that ends meanwhile
  // leaves the mutex to this process. Running: this process holds the mutex
  // and has the window, whose messages reach the thread that called this.
  Result<Role> claim(const std::vector<std::string>& args, std::chrono::milliseconds answer_wait = kAnswerWait);

  // The UI thread, after claim gave Running: from here on each hand-over
  // message (a JSON object) reaches `on_message` from the thread's message
  // loop. Messages taken before this call come first.
  void listen(std::function<void(const Json& message)> on_message);

  // The window class and the mutex name for an app id.
  static std::wstring window_class(std::string_view app_id);
  static std::wstring mutex_name(std::string_view app_id);

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  Status make_window();
  bool take(const COPYDATASTRUCT* data);
  void deliver();

  std::string app_id_;
  Handle mutex_;
  bool owner_ = false;  // this thread owns mutex_
  std::wstring class_;  // registered by make_window
  HWND window_ = nullptr;
  std::deque<Json> pending_;
  std::function<void(const Json&)> on_message_;
};

}  // namespace orv::win
