#include "platform/linux/web/browsing_view_gtk.h"

#include <utility>

#include "browser/browse_state.h"

namespace orv::gtk {

BrowsingView::BrowsingView(const WebProfiles& profiles, UiExecutor& ui) : ui_(ui) {
  profiles.when_browsing_made([alive = lifetime_.handle(), this](WebKitWebContext* context) {
    if (!alive.expired()) profile_signals_.connect(context, "download-started", G_CALLBACK(on_download), this);
  });
}

void BrowsingView::prepare(BrowserViewSetup setup) {
  policy_ = std::move(setup.allow_navigation);
  committed_ = std::move(setup.committed);
  crashed_ = std::move(setup.crashed);
  page_script_ = std::move(setup.page_script);
  shown_.clear();
  restoring_ = false;
}

void BrowsingView::attach(WebKitWebView* view) {
  view_ = view;
  if (!page_script_.empty()) {
    WebKitUserScript* script = webkit_user_script_new(page_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
  }
  view_signals_.connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  view_signals_.connect(view, "create", G_CALLBACK(on_create), this);
  view_signals_.connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  view_signals_.connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  view_signals_.connect(view, "web-process-terminated", G_CALLBACK(on_terminated), this);
}

void BrowsingView::detach(WebKitWebView* view) {
  if (view != view_) return;
  view_signals_.clear();
  view_ = nullptr;
}

void BrowsingView::check(const std::string& uri) {
  if (policy_) policy_(uri);
}

// WebKitGTK asks about the navigations of every frame alike and does not say
// whose they are; it does say which frame a response is for, and it reports
// loads, failures and commits of the main frame only. So:
// - a navigation to a web address goes ahead; the policy records it once the
//   main frame has committed its document (commit()), so neither a frame of
//   another site nor a response that replaces nothing (204, a refused
//   download) moves the address the consent gate looks at;
// - about:, data: and blob: go ahead too: sites use them for inline frames.
//   As the main document they may not stay: data: and blob: are refused at
//   their response, logged when that load fails; about:, which has no
//   response, is logged once committed and the page it displaced is put back;
// - anything else, the program's own schemes included, is refused and logged
//   whatever its frame.
gboolean BrowsingView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer self) {
  auto* browsing = static_cast<BrowsingView*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
        frame_document(uri ? uri : "") != FrameDocument::Web) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // A response the view cannot show would become a download: refuse it.
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    browsing->ui_.post(browsing->lifetime_.guard([browsing, target] { browsing->open_in_view(target); }));
    return TRUE;
  }
  if (frame_document(target) == FrameDocument::Refused) {
    browsing->check(target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  webkit_policy_decision_use(decision);
  return TRUE;
}

void BrowsingView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  // The view's address moves when a document has replaced the old one, never
  // earlier: until then the old document is the one acts would reach.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<BrowsingView*>(self)->commit(view);
}

void BrowsingView::commit(WebKitWebView* view) {
  const char* raw = webkit_web_view_get_uri(view);
  const std::string uri = raw ? raw : "";
  if (committed_) committed_(uri);
  if (frame_document(uri) == FrameDocument::Web) {
    // The page put back after a refused document is no new navigation.
    const bool put_back = std::exchange(restoring_, false) && uri == shown_;
    shown_ = uri;
    if (!put_back) check(uri);
    return;
  }
  check(uri);
  if (shown_.empty()) return;
  restoring_ = true;
  // Not inside the engine's own signal.
  ui_.post(lifetime_.guard([this] {
    if (!view_ || !restoring_) return;
    WebKitBackForwardListItem* back =
        webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view_));
    if (back && shown_ == webkit_back_forward_list_item_get_uri(back)) {
      webkit_web_view_go_back(view_);  // the displaced page itself, where the engine kept it
    } else {
      webkit_web_view_load_uri(view_, shown_.c_str());
    }
  }));
}

gboolean BrowsingView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer self) {
  const std::string uri = failing_uri ? failing_uri : "";
  if (frame_document(uri) != FrameDocument::Embedded) return FALSE;
  // A data: or blob: main document refused at its response (or stopped by the
  // engine first): logged here, once; the page it would have replaced stays,
  // with no error page over it.
  static_cast<BrowsingView*>(self)->check(uri);
  return TRUE;
}

void BrowsingView::open_in_view(const std::string& target) {
  // A new window could only replace the view's main document, so only a web
  // address is loaded; anything else is refused and logged here.
  if (frame_document(target) != FrameDocument::Web) {
    check(target);
    return;
  }
  if (view_) webkit_web_view_load_uri(view_, target.c_str());
}

GtkWidget* BrowsingView::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto* browsing = static_cast<BrowsingView*>(self);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // window.open() with no address opens nothing.
  if (uri && *uri) {
    browsing->ui_.post(
        browsing->lifetime_.guard([browsing, target = std::string(uri)] { browsing->open_in_view(target); }));
  }
  return nullptr;  // no new window ever escapes the view
}

void BrowsingView::on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self) {
  auto* browsing = static_cast<BrowsingView*>(self);
  // The page is gone: the address the consent gate looks at goes with it,
  // and nothing is put back. The notice over the view is no document, so the
  // policy sees nothing until a page is loaded again.
  const char* uri = webkit_web_view_get_uri(view);
  if (browsing->crashed_) browsing->crashed_(uri ? uri : "");
  browsing->shown_.clear();
  browsing->restoring_ = false;
}

void BrowsingView::on_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

}  // namespace orv::gtk
