// The GTK main loop as the UI thread, and ending the program.
#pragma once

#include <atomic>
#include <thread>

#include "core/executor.h"
#include "lib/app_control.h"

namespace orv::gtk {

class GtkUi : public UiExecutor {
 public:
  // Constructed on the UI thread.
  GtkUi() : ui_thread_(std::this_thread::get_id()) {}
  void post(std::function<void()> fn) override;
  bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }

 private:
  std::thread::id ui_thread_;
};

class GtkAppControl : public AppControl {
 public:
  void quit(int status) override;
  void restart() override;

  int exit_status() const { return status_; }
  bool restart_requested() const { return restart_; }

 private:
  std::atomic<int> status_{0};
  std::atomic<bool> restart_{false};
};

}  // namespace orv::gtk
