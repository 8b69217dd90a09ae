// alert() and confirm() of the pages granted message boxes, as MessageBoxW
// boxes over their window. The engine's handler only takes a deferral and
// posts the box to the UI thread: no box's loop runs inside the engine's
// own call. prompt() answers null and leaving a page is never held up by a
// question, as on Linux.
//
// UI thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "app/grants.h"
#include "core/executor.h"
#include "platform/windows/web/com_handler.h"
#include "platform/windows/web/view_observer.h"

namespace orv::win {

class ScriptDialogs : public ViewObserver {
 public:
  // `origin_of` gives the origin a window's current document called with
  // ("" for none): the page bridge knows it.
  ScriptDialogs(const Grants& grants, UiExecutor& ui, std::function<std::string(std::string_view)> origin_of);
  ~ScriptDialogs() override;

  void view_created(const WindowRow& row, HWND hwnd, ICoreWebView2* view) override;
  void view_closing(const WindowRow& row, ICoreWebView2* view) override;

 private:
  struct Target {
    ComRef<ICoreWebView2> view;
    HWND hwnd = nullptr;
    EventRegistrationToken token{};
  };
  void on_dialog(const std::string& label, ICoreWebView2ScriptDialogOpeningEventArgs* args);

  const Grants& grants_;
  UiExecutor& ui_;
  std::function<std::string(std::string_view)> origin_of_;
  std::map<std::string, Target, std::less<>> targets_;
  std::shared_ptr<const void> alive_ = std::make_shared<char>(0);
};

}  // namespace orv::win
