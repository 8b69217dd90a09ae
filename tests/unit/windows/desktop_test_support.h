// What the tray's and the shortcuts' tests under Wine share: windows as plain
// state, the application, and a turn of the message loop.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_control.h"
#include "lib/window_host.h"
#include "platform/windows/wide.h"

namespace orv::win::test_support {

using Calls = std::vector<std::string>;

// Windows as plain state; every operation is recorded as "op label".
class FakeWindows : public WindowHost {
 public:
  std::set<std::string, std::less<>> labels{"main"};
  std::string focused = "main";
  bool visible = true;
  Calls calls;

  bool exists(std::string_view label) const override { return labels.count(label) > 0; }
  void open_local(std::string_view label) override { record("open", label); }
  void show(std::string_view label) override { record("show", label); }
  void hide(std::string_view label) override {
    record("hide", label);
    visible = false;
  }
  void focus(std::string_view label) override { record("focus", label); }
  void unminimize(std::string_view label) override { record("unminimize", label); }
  bool is_visible(std::string_view) const override { return visible; }
  bool is_focused(std::string_view label) const override { return focused == label; }
  bool is_fullscreen(std::string_view) const override { return false; }
  void set_fullscreen(std::string_view label, bool on) override {
    record(on ? "fullscreen-on" : "fullscreen-off", label);
  }
  void request_close(std::string_view label) override { record("close", label); }
  Status eval(std::string_view, std::string_view) override { return ok_status(); }
  Status navigate(std::string_view, std::string_view) override { return ok_status(); }
  Status create_browser_view(BrowserViewSetup) override { return ok_status(); }

 private:
  void record(std::string_view op, std::string_view label) {
    calls.push_back(std::string(op) + " " + std::string(label));
  }
};

class FakeApp : public AppControl {
 public:
  std::vector<int> quits;
  void quit(int status) override { quits.push_back(status); }
  void restart() override {}
};

inline void pump() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace orv::win::test_support
