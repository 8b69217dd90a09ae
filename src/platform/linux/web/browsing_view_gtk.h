// The browsing view's glue: its navigation policy (which documents may load in
// which frame), new-window requests taken into the view, refused main
// documents put back, commits reported, and downloads refused in its private
// profile.
//
// UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "core/executor.h"
#include "lib/window_host.h"
#include "platform/linux/gtk/gobject.h"
#include "platform/linux/gtk/lifetime.h"
#include "platform/linux/web/web_profiles_gtk.h"

namespace orv::gtk {

class BrowsingView {
 public:
  // Refuses every download of the private profile, once it is made.
  BrowsingView(const WebProfiles& profiles, UiExecutor& ui);
  BrowsingView(const BrowsingView&) = delete;
  BrowsingView& operator=(const BrowsingView&) = delete;

  // The policy, commit hook and page script of the next view attached (its
  // address is loaded by the window host).
  void prepare(BrowserViewSetup setup);
  // `view` is the browsing view from now on: it gets the page script and the
  // policy. Called before it loads anything.
  void attach(WebKitWebView* view);
  // `view` is about to be destroyed.
  void detach(WebKitWebView* view);

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri, GError* error,
                                 gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_download(WebKitWebContext* context, WebKitDownload* download, gpointer self);
  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);

  // The main frame of `view` has committed a document.
  void commit(WebKitWebView* view);
  // A page's request for a new window, taken into the view itself.
  void open_in_view(const std::string& target);
  // Hands `uri` to the policy, which refuses and logs what it may not load.
  void check(const std::string& uri);

  UiExecutor& ui_;
  std::function<bool(const std::string&)> policy_;
  std::function<void(const std::string&)> committed_;
  std::function<void(const std::string&)> crashed_;
  std::string page_script_;
  WebKitWebView* view_ = nullptr;  // attached and not yet detached
  // The view's last main document from the web, and whether it is being put
  // back after a document that may not stay there.
  std::string shown_;
  bool restoring_ = false;
  SignalConnections profile_signals_;
  SignalConnections view_signals_;
  Lifetime lifetime_;
};

}  // namespace orv::gtk
