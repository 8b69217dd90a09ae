/*
 * Carries out the browsing view's policy on one engine view at a time. prepare() stores the policy
 * hooks, then attach() takes the view, registers the page script and subscribes to navigations,
 * new windows, content loading and downloads. Navigation and new-window events are turned into a
 * decision by the webview2 functions, and the handlers apply it: cancel, tell the policy, or load
 * the address later. The handlers hold a bare pointer to this object, so detach() must end the
 * subscriptions before it goes, which the destructor sees to.
 */
#include "platform/windows/web/browsing_view_win.h"

#include "app/webview2_reports.h"
#include "core/log.h"
#include "lib/window_table.h"

namespace orv::resources {
std::string_view main_frame_only_js();
}

namespace orv::win {
namespace {

// The engine allocates the address and take_text frees it. A failed call gives an empty string,
// which on_navigation still passes to the decision.
std::string uri_of(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Uri(&uri))) return {};
  return take_text(uri);
}

}  // namespace

// Replaces the setup at once. attach reads page_script from it a single time, while the event
// handlers look up their hooks in it whenever they fire.
void BrowsingView::prepare(BrowserViewSetup setup) { setup_ = std::move(setup); }

// The hook is called for its effect: nothing here uses an answer from it. The navigation's fate is
// already settled by the decision when this runs.
void BrowsingView::check(const std::string& uri) {
  if (setup_.allow_navigation) setup_.allow_navigation(uri);
}

void BrowsingView::attach(ICoreWebView2* view) {
  // A second attach must first drop the old view's subscriptions, because their tokens mean
  // nothing to the new view.
  detach();
  view_ = ComRef<ICoreWebView2>(view);
  if (!setup_.page_script.empty()) {
    const std::string script = webview2::main_frame_script(resources::main_frame_only_js(), setup_.page_script);
    // Registration finishes later, through the handler. That lambda captures nothing, so it may
    // run after this object is gone.
    view->AddScriptToExecuteOnDocumentCreated(
        to_wide(script).c_str(), make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                                     IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                     [](HRESULT result, LPCWSTR) {
                                       if (FAILED(result)) {
                                         log::error("browser", "the page script was refused: ", result);
                                       }
                                       return S_OK;
                                     })
                                     .get());
  }
  // One variable serves several subscriptions in turn. Each token is copied into tokens_ before
  // the next add_ call overwrites it.
  EventRegistrationToken token{};
  view->add_NavigationStarting(make_handler<ICoreWebView2NavigationStartingEventHandler>(
                                   IID_ICoreWebView2NavigationStartingEventHandler,
                                   [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                                     on_navigation(args, false);
                                     return S_OK;
                                   })
                                   .get(),
                               &token);
  tokens_.emplace_back(&ICoreWebView2::remove_NavigationStarting, token);
  // Frames report through an event of their own. The two handlers differ only in the flag they
  // hand to on_navigation.
  view->add_FrameNavigationStarting(make_handler<ICoreWebView2NavigationStartingEventHandler>(
                                        IID_ICoreWebView2NavigationStartingEventHandler,
                                        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                                          on_navigation(args, true);
                                          return S_OK;
                                        })
                                        .get(),
                                    &token);
  tokens_.emplace_back(&ICoreWebView2::remove_FrameNavigationStarting, token);
  view->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            // No new window ever escapes the view: window.open() gets null.
            args->put_Handled(TRUE);
            // Stays null if get_Uri fails; take_text then gives an empty address and the decision
            // is made on that.
            LPWSTR raw = nullptr;
            args->get_Uri(&raw);
            const webview2::NavigationDecision decision =
                webview2::decide_new_window(the_row(WindowKind::BrowsingView), take_text(raw));
            if (!decision.policy_check.empty()) check(decision.policy_check);
            // The address the page wanted in a new window is opened in this same view instead.
            // Other verdicts end here, with the request already marked as handled.
            if (decision.verdict == webview2::NavigationVerdict::LoadInView) {
              // Not inside the engine's own event.
              ui_.post([this, alive = std::weak_ptr<const void>(alive_), target = decision.address] {
                // Two things can happen before the task runs: the object is destroyed, which alive
                // shows, or detach empties view_. The weak pointer must be tested first, since
                // reading view_ needs a living object.
                if (!alive.expired() && view_) view_->Navigate(to_wide(target).c_str());
              });
            }
            return S_OK;
          })
          .get(),
      &token);
  tokens_.emplace_back(&ICoreWebView2::remove_NewWindowRequested, token);
  view->add_ContentLoading(make_handler<ICoreWebView2ContentLoadingEventHandler>(
                               IID_ICoreWebView2ContentLoadingEventHandler,
                               [this](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs* args) {
                                 // Starts as FALSE, so if the engine gives no answer the document
                                 // counts as an ordinary one and is checked.
                                 BOOL error_page = FALSE;
                                 args->get_IsErrorPage(&error_page);
                                 LPWSTR raw = nullptr;
                                 sender->get_Source(&raw);
                                 const std::string uri = take_text(raw);
                                 // The address moves once a document replaced
                                 // the old one: acts reach the new one only now.
                                 if (setup_.committed) setup_.committed(uri);
                                 // An error page still moves the committed address, but the policy
                                 // is not asked about it.
                                 if (!error_page) check(uri);
                                 return S_OK;
                               })
                               .get(),
                           &token);
  tokens_.emplace_back(&ICoreWebView2::remove_ContentLoading, token);
  // DownloadStarting belongs to this later interface, so its token cannot go into tokens_, whose
  // entries are methods of ICoreWebView2. view4_ is empty when the query fails, and detach then
  // has no download handler to remove.
  view4_ = ComRef<ICoreWebView2>(view).query<ICoreWebView2_4>(IID_ICoreWebView2_4);
  if (view4_) {
    view4_->add_DownloadStarting(make_handler<ICoreWebView2DownloadStartingEventHandler>(
                                     IID_ICoreWebView2DownloadStartingEventHandler,
                                     [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                                       // The browsing view downloads nothing.
                                       args->put_Cancel(TRUE);
                                       args->put_Handled(TRUE);
                                       return S_OK;
                                     })
                                     .get(),
                                 &download_token_);
  }
}

// May be called repeatedly or before any attach: empty references skip the removals. The handlers
// are removed while the references are still held, and only then are the references let go.
void BrowsingView::detach() {
  if (view_) {
    // Each entry pairs a remove_ method with its token, so the loop undoes the subscriptions
    // without knowing which events they were for.
    for (const auto& [remove, token] : tokens_) (view_.get()->*remove)(token);
  }
  if (view4_) view4_->remove_DownloadStarting(download_token_);
  tokens_.clear();
  view4_ = nullptr;
  view_ = nullptr;
}

// Shared by main-frame and frame navigations. An allowed one returns without telling the policy,
// which hears of it from the ContentLoading handler once a document really arrives. Any other
// verdict cancels the navigation, and the policy is told at once if the decision names an address
// for it.
void BrowsingView::on_navigation(ICoreWebView2NavigationStartingEventArgs* args, bool frame) {
  BOOL redirected = FALSE;
  args->get_IsRedirected(&redirected);
  const std::string uri = uri_of(args);
  const webview2::NavigationDecision decision =
      webview2::decide_navigation(the_row(WindowKind::BrowsingView), uri, frame, redirected != FALSE);
  if (decision.verdict == webview2::NavigationVerdict::Allow) return;
  args->put_Cancel(TRUE);
  if (!decision.policy_check.empty()) check(decision.policy_check);
}

void BrowsingView::crashed(const std::string& shown) {
  // The page is gone: the address acts look at goes with it.
  if (setup_.crashed) setup_.crashed(shown);
}

}  // namespace orv::win
