// What the Windows window host tells about each web view it makes, for the
// pieces that attach to every view (the page bridge, script dialogs).
//
// UI thread only.
#pragma once

#include "lib/window_table.h"
#include "platform/windows/web/webview2_headers.h"

namespace orv::win {

class ViewObserver {
 public:
  virtual ~ViewObserver() = default;
  // The view of the window `hwnd` of `row` exists and has loaded nothing
  // yet: scripts added now run in its first document.
  virtual void view_created(const WindowRow& row, HWND hwnd, ICoreWebView2* view) = 0;
  // The window's document is the offline document of the program's own
  // (`shown`), or no longer is: it stands in the app's place and origin but
  // may call nothing.
  virtual void offline_shown(const WindowRow& row, bool shown) {
    (void)row;
    (void)shown;
  }
  // The view's window is about to be destroyed.
  virtual void view_closing(const WindowRow& row, ICoreWebView2* view) = 0;
};

}  // namespace orv::win
