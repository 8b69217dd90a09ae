// What the operator app's and the local pages' views do with addresses that
// leave them: new windows and the desktop's kinds of link. No view of theirs
// ever opens another: a web address asked for in a new window opens in the
// user's browser, mail, phone and text-message links go to the desktop's
// handler while the page stays, and anything else is refused and logged
// (decide_link holds the rules). The browsing view keeps its own policy.
// UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>

#include "platform/linux/gtk/gobject.h"
#include "platform/linux/gtk/lifetime.h"
#include "platform/linux/web/window_host_gtk.h"

namespace orv::gtk {

class AppLinks : public ViewObserver {
 public:
  explicit AppLinks(UiExecutor& ui) : ui_(ui) {}

  void view_created(const WindowRow& row, WebKitWebView* view) override;
  void view_closing(const WindowRow& row, WebKitWebView* view) override;

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  // True when the address was dealt with here (handed over or refused); false
  // when the engine goes ahead.
  bool take(WebKitWebView* view, const char* uri, bool new_window);

  UiExecutor& ui_;
  std::map<WebKitWebView*, std::unique_ptr<SignalConnections>> views_;
  Lifetime lifetime_;
};

}  // namespace orv::gtk
