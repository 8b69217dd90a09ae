// What happens when a window is asked to close. Runs on the UI thread, before
// the window goes away.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace orv {

class WindowHost;

class CloseRouting {
 public:
  // A subsystem's hook for its window: runs when that window is let close.
  using Hook = std::function<void()>;

  explicit CloseRouting(WindowHost& windows) : windows_(windows) {}

  void add_hook(std::string label, Hook hook) { hooks_[std::move(label)] = std::move(hook); }

  // Returns whether the window may close. `main` is hidden instead: it is never
  // destroyed while the program runs.
  bool on_close_requested(std::string_view label);

 private:
  WindowHost& windows_;
  std::map<std::string, Hook, std::less<>> hooks_;
};

}  // namespace orv
