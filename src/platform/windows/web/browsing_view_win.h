// The browsing view's policy over the Windows engine: each navigation of its
// main frame and frames, each new window and each download is decided by
// webview2::decide_navigation / decide_new_window / decide_download, and the
// browse state's policy (BrowserViewSetup) hears of refusals at once and of
// web documents once their content loads. The page script runs at the start
// of every main-frame document (main_frame_only.js keeps it out of frames).
//
// UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/executor.h"
#include "lib/window_host.h"
#include "platform/windows/web/com_handler.h"

namespace orv::win {

class BrowsingView {
 public:
  explicit BrowsingView(UiExecutor& ui) : ui_(ui) {}
  ~BrowsingView() { detach(); }
  BrowsingView(const BrowsingView&) = delete;
  BrowsingView& operator=(const BrowsingView&) = delete;

  // The policy and hooks of the next view; before it is made.
  void prepare(BrowserViewSetup setup);
  // The view exists and has loaded nothing yet.
  void attach(ICoreWebView2* view);
  void detach();
  // The view's page process ended while it showed `shown`.
  void crashed(const std::string& shown);

 private:
  void check(const std::string& uri);
  void on_navigation(ICoreWebView2NavigationStartingEventArgs* args, bool frame);

  UiExecutor& ui_;
  BrowserViewSetup setup_;
  ComRef<ICoreWebView2> view_;
  std::vector<std::pair<HRESULT (STDMETHODCALLTYPE ICoreWebView2::*)(EventRegistrationToken), EventRegistrationToken>>
      tokens_;
  ComRef<ICoreWebView2_4> view4_;
  EventRegistrationToken download_token_{};
  std::shared_ptr<const void> alive_ = std::make_shared<char>(0);
};

}  // namespace orv::win
