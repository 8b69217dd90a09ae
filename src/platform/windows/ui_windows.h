// The Win32 message loop as the UI thread, and ending the program.
//
// One hidden top-level window of ours carries both: the wake-up of the queue
// of posted closures, and the end of the user's session. (A message-only
// window would do for the queue, but Windows sends the end-session messages
// only to top-level windows.) Window messages rather than thread messages,
// so that closures keep running while a modal loop (a message box, a menu)
// has the thread.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/executor.h"
#include "lib/app_control.h"
#include "platform/windows/wide.h"

namespace orv::win {

class Win32Ui final : public UiExecutor {
 public:
  // On the thread that will run the loop. Throws std::runtime_error when the
  // window cannot be made.
  Win32Ui();
  ~Win32Ui() override;
  Win32Ui(const Win32Ui&) = delete;
  Win32Ui& operator=(const Win32Ui&) = delete;

  // Any thread. Closures run in the order posted, after the current message,
  // also when posted from the UI thread itself.
  void post(std::function<void()> fn) override;
  bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }

  // UI thread. Runs the message loop until end_loop, the end of the session
  // or a WM_CLOSE sent to the window (a polite end: status 0); returns its
  // status.
  int run();
  // Any thread. Ends the loop with this status once the messages before it
  // are handled; before run, the loop ends as soon as it starts.
  void end_loop(int status);

  // UI thread. What runs inside WM_ENDSESSION when the session really ends:
  // Windows may end the process as soon as that message returns, so the
  // handler finishes the program's shutdown there. The loop ends after it
  // with status 0 if the handler returns.
  void on_session_end(std::function<void()> handler) { session_end_ = std::move(handler); }

  // The hidden window: an owner for the program's own message boxes, and
  // what the tests send the session messages to.
  HWND window() const { return window_; }

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void run_posted();

  std::thread::id ui_thread_;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool wake_pending_ = false;  // under mutex_: one wake-up message at a time
  std::function<void()> session_end_;
};

class Win32AppControl final : public AppControl {
 public:
  // The log-off and shutdown of the session end the program as quit(0) does.
  explicit Win32AppControl(Win32Ui& ui);

  void quit(int status) override;
  void restart() override;

  int exit_status() const { return status_; }
  bool restart_requested() const { return restart_; }

  // UI thread. The shutdown main runs after the loop, run instead inside the
  // session's end (see Win32Ui::on_session_end).
  void on_session_end(std::function<void()> shutdown) { shutdown_ = std::move(shutdown); }

 private:
  Win32Ui& ui_;
  std::atomic<int> status_{0};
  std::atomic<bool> restart_{false};
  std::function<void()> shutdown_;
};

}  // namespace orv::win
