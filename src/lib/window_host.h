// The windows of the program, as the portable core sees them. One
// implementation per desktop backend. Every method runs on the UI thread only;
// async handlers reach it through run_on_ui(). Failures of show, hide, focus,
// un-minimise and close are ignored by every caller, so those return nothing.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv {

// How the browsing view is made: a private profile, the page script at the
// start of every main-frame document, a navigation policy that answers allow
// or deny for each main-document navigation, a hook told the address of
// every document the main frame commits, and one told that the view's web
// process ended with the address it was showing (all called on the UI
// thread).
struct BrowserViewSetup {
  std::string url;
  std::string page_script;
  std::function<bool(const std::string& target_url)> allow_navigation;
  std::function<void(const std::string& committed_url)> committed;
  std::function<void(const std::string& shown_url)> crashed;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  virtual bool exists(std::string_view label) const = 0;

  // Opener of an on-demand local window: show and focus it when it exists
  // (never un-minimised), else create it from its row of the window table.
  virtual void open_local(std::string_view label) = 0;

  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void focus(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual bool is_visible(std::string_view label) const = 0;
  virtual bool is_focused(std::string_view label) const = 0;
  virtual bool is_fullscreen(std::string_view label) const = 0;
  virtual void set_fullscreen(std::string_view label, bool on) = 0;

  // An ordinary close request: it goes through the close routing.
  virtual void request_close(std::string_view label) = 0;

  // Runs a script in the window's current main-frame document without waiting
  // for its value.
  virtual Status eval(std::string_view label, std::string_view script) = 0;

  virtual Status navigate(std::string_view label, std::string_view url) = 0;

  virtual Status create_browser_view(BrowserViewSetup browser_view) = 0;
};

// Show, un-minimise and focus `main`, in that order; errors ignored.
void bring_forward_main(WindowHost& windows);

}  // namespace orv
