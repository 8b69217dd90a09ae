#include "platform/linux/web/app_links_gtk.h"

#include <string>

#include "app/external_links.h"
#include "core/log.h"
#include "platform/linux/session/desktop_open.h"

namespace orv::gtk {

void AppLinks::view_created(const WindowRow& row, WebKitWebView* view) {
  if (row.kind == WindowKind::BrowsingView) return;
  auto signals = std::make_unique<SignalConnections>();
  signals->connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  signals->connect(view, "create", G_CALLBACK(on_create), this);
  views_[view] = std::move(signals);
}

void AppLinks::view_closing(const WindowRow&, WebKitWebView* view) { views_.erase(view); }

bool AppLinks::take(WebKitWebView* view, const char* uri, bool new_window) {
  const std::string address = uri ? uri : "";
  const LinkDecision decision = decide_link(address, new_window ? LinkRequest::NewWindow : LinkRequest::Navigation);
  if (decision.action == LinkAction::Navigate) return false;
  const std::string label = window_label(view);
  const char* asked = new_window ? "new window" : "navigation";
  if (decision.action == LinkAction::Refuse) {
    log::warn("links", label, ": refused ", asked, " to '", link_for_log(address), "'");
    return true;
  }
  log::info("links", label, ": ", link_action_name(decision.action), " (", asked, "): ", decision.address);
  // Not inside the engine's signal: launching may run a nested main loop.
  ui_.post(lifetime_.guard([target = decision.address] { open_uri_with_desktop(target); }));
  return true;
}

gboolean AppLinks::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A link with a target arrives here before the view is asked for a window;
  // ignoring it makes none.
  if (!static_cast<AppLinks*>(self)->take(view, uri, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* AppLinks::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self) {
  // window.open() comes straight here. No view is made, so the page's call
  // returns null, as when the engine opens nothing.
  static_cast<AppLinks*>(self)->take(view, webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)),
                                     true);
  return nullptr;
}

}  // namespace orv::gtk
