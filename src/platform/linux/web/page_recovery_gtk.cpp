/*
 * Keeps one record per window and turns WebKit's load and process signals into a recovery step for
 * that window. A failed operator app load goes through show_offline(), which loads a replacement
 * document and arms a timer; try_again() then loads the address anew, and either fails back into
 * show_offline() or commits, which clears the retry state in on_load_changed(). An ended web
 * process is handled later from the UI queue in process_ended(), where a crash plan decides the
 * bar's text and whether to reload. Both paths share reload_target, away_since and the load flags
 * of the record, so the order in which these are set around a load matters.
 */
#include "platform/linux/web/page_recovery_gtk.h"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "app/grants.h"
#include "core/json.h"
#include "core/log.h"

namespace orv::gtk {

// Held by unique_ptr in pages_, so its address stays the same while the map changes. The timers
// carry that raw address, which is why both must be cancelled before a record is erased.
struct PageRecovery::Page {
  PageRecovery* owner = nullptr;
  WindowRow row;
  WebKitWebView* view = nullptr;
  // The bar over the view; owned by the window's widgets. Null when the view
  // had no container to put it in.
  GtkWidget* notice = nullptr;
  // Created together with the bar, so a check of `notice` alone covers all three widgets.
  GtkWidget* notice_text = nullptr;
  GtkWidget* notice_button = nullptr;
  // Kept up to date even for a window without a bar. Stopped makes the button reload the page and
  // lets the next real page hide the bar.
  NoticeKind notice_kind = NoticeKind::Reloaded;
  CrashBudget crashes;
  // The address a button or a reload brings back.
  std::string reload_target;
  // The operator app's window: the address being tried again, the pending
  // attempt, and whether the next load started, or the document shown, is
  // the offline document.
  RetrySchedule retry;
  // Zero when no attempt is waiting. on_network_changed() relies on this to pick the windows that
  // are between an offline document and their next attempt.
  guint retry_timer = 0;
  bool offline_next = false;
  bool showing_offline = false;
  // The time the app's server has to start answering a load, and whether it
  // ran out (the load was stopped for it).
  guint answer_timer = 0;
  bool answer_late = false;
  // Since when the page has been away (unreachable, or its process ended):
  // the log says how long it took to come back.
  std::optional<std::chrono::steady_clock::time_point> away_since;
  SignalConnections signals;
};

namespace {

constexpr const char* kNoticeCss = R"css(
.orv-notice {
  background-color: #fbf7f0;
  border-bottom: 1px solid #ddd5c8;
  padding: 8px 14px;
}
.orv-notice label { color: #201b17; }
.orv-notice button {
  background-image: none;
  background-color: #7b2424;
  color: #fbf7f0;
  border: 1px solid #7b2424;
  border-radius: 999px;
  padding: 3px 14px;
  box-shadow: none;
  text-shadow: none;
}
)css";

// What a failed load of the operator app means; nothing for a load that was
// stopped on purpose (a newer navigation, a policy, a download) or an
// address the engine does not load at all: those are not the app being
// unreachable.
std::optional<LoadProblem> unreachable_problem(const GError* error) {
  // A result is returned only for a non-null error, so on_load_failed() can read error->message
  // once it has a problem in hand.
  if (!error) return std::nullopt;
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR) {
    return std::nullopt;
  }
  if (error->domain == WEBKIT_NETWORK_ERROR) {
    switch (error->code) {
      case WEBKIT_NETWORK_ERROR_CANCELLED:
      case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
      case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST:
        return std::nullopt;
      default:
        return LoadProblem::ConnectionFailed;
    }
  }
  // Errors from the socket layer arrive with their GIO code. A refused connection or a missing
  // route gets its own text, while a code not listed, such as G_IO_ERROR_BROKEN_PIPE, becomes the
  // general ConnectionFailed and is still retried.
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CANCELLED:
        return std::nullopt;
      case G_IO_ERROR_CONNECTION_REFUSED:
        return LoadProblem::ConnectionRefused;
      case G_IO_ERROR_TIMED_OUT:
        return LoadProblem::TimedOut;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE:
        return LoadProblem::NoRoute;
      default:
        return LoadProblem::ConnectionFailed;
    }
  }
  if (error->domain == G_RESOLVER_ERROR) return LoadProblem::NameNotFound;
  if (error->domain == G_TLS_ERROR) return LoadProblem::SecureConnection;
  // An error domain not known here counts as unreachable, so the window gets the offline document
  // and a retry.
  return LoadProblem::Unreachable;
}

// Maps each GIO flag to the program's own bit, so several reasons can be told at once: an expired
// certificate for another host gives kCertificateExpired | kCertificateBadIdentity. Flags outside
// the table are dropped, and no match gives 0.
unsigned certificate_problems(GTlsCertificateFlags flags) {
  const std::pair<GTlsCertificateFlags, unsigned> bits[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, kCertificateUnknownAuthority},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, kCertificateBadIdentity},
      {G_TLS_CERTIFICATE_EXPIRED, kCertificateExpired},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, kCertificateNotActivated},
      {G_TLS_CERTIFICATE_REVOKED, kCertificateRevoked},
      {G_TLS_CERTIFICATE_INSECURE, kCertificateInsecure},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, kCertificateUnchecked},
  };
  unsigned out = 0;
  for (const auto& [flag, bit] : bits) {
    if (flags & flag) out |= bit;
  }
  return out;
}

PageEnd page_end(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return PageEnd::Crashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return PageEnd::OutOfMemory;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return PageEnd::EndedByProgram;
  }
  // Reached for a reason that none of the cases names, so a new engine value still gets a general
  // text.
  return PageEnd::Ended;
}

std::string current_address(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  // The engine returns null for a view that has loaded nothing, and a std::string must not be
  // built from null.
  return uri ? uri : "";
}

}  // namespace

PageRecovery::PageRecovery(RecoverySettings settings, UiExecutor& ui) : settings_(std::move(settings)), ui_(ui) {
  // One provider serves the bars of all windows; the reference taken here is given back in the
  // destructor.
  css_ = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css_, kNoticeCss, -1, nullptr);
  network_signals_.connect(g_network_monitor_get_default(), "network-changed", G_CALLBACK(on_network_changed), this);
}

PageRecovery::~PageRecovery() {
  // The timer callbacks would otherwise run later with pointers to records that clear() has freed.
  for (auto& [label, page] : pages_) {
    cancel_retry(*page);
    cancel_answer_limit(*page);
  }
  pages_.clear();
  g_object_unref(css_);
}

void PageRecovery::add_crash_hook(std::string label, std::function<void()> hook) {
  // One hook per label: a second call for the same label replaces the first.
  crash_hooks_[std::move(label)] = std::move(hook);
}

PageRecovery::Page* PageRecovery::find(WebKitWebView* view) const {
  const auto it = pages_.find(window_label(view));
  // The label alone is not enough, since the record under it may belong to another view; that case
  // gives null, like an unknown label.
  return it != pages_.end() && it->second->view == view ? it->second.get() : nullptr;
}

void PageRecovery::view_created(const WindowRow& row, WebKitWebView* view) {
  auto page = std::make_unique<Page>();
  page->owner = this;
  page->row = row;
  page->view = view;
  page->retry = RetrySchedule(settings_.first_retry, settings_.longest_retry);

  // The bar lies over the view: the view moves into an overlay before its
  // window is first shown.
  if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view)); parent && GTK_IS_CONTAINER(parent)) {
    GtkWidget* overlay = gtk_overlay_new();
    // Removing the view from its parent drops the parent's reference, which may be the last one.
    // This extra reference keeps the view alive until the overlay holds it.
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view));
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
    g_object_unref(view);
    gtk_container_add(GTK_CONTAINER(parent), overlay);

    page->notice = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    page->notice_text = gtk_label_new("");
    page->notice_button = gtk_button_new_with_label("");
    gtk_label_set_line_wrap(GTK_LABEL(page->notice_text), TRUE);
    gtk_label_set_xalign(GTK_LABEL(page->notice_text), 0);
    gtk_widget_set_hexpand(page->notice_text, TRUE);
    gtk_widget_set_valign(page->notice_button, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(page->notice), page->notice_text, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(page->notice), page->notice_button, FALSE, FALSE, 0);
    // A provider added to a style context applies to that widget only and does not reach its
    // children, so the box, the label and the button each need it.
    for (GtkWidget* w : {page->notice, page->notice_text, page->notice_button}) {
      gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css_),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_style_context_add_class(gtk_widget_get_style_context(page->notice), "orv-notice");
    gtk_widget_set_halign(page->notice, GTK_ALIGN_FILL);
    gtk_widget_set_valign(page->notice, GTK_ALIGN_START);
    // The bar is left out of show_all below, and its children with it. They are made visible here
    // so that showing the box later is enough.
    gtk_widget_show(page->notice_text);
    gtk_widget_show(page->notice_button);
    // Without this, a gtk_widget_show_all() on the window would reveal an empty bar before
    // anything has happened.
    gtk_widget_set_no_show_all(page->notice, TRUE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), page->notice);
    // Disconnected with the widget, which goes with the window.
    g_signal_connect(page->notice_button, "clicked", G_CALLBACK(on_notice_button), this);
  }

  page->signals.connect(view, "web-process-terminated", G_CALLBACK(on_terminated), this);
  page->signals.connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  // Other windows leave failed loads to the engine's own handling; they are watched only for ended
  // processes and load progress.
  if (row.kind == WindowKind::OperatorApp) {
    page->signals.connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    page->signals.connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), this);
  }
  pages_[std::string(row.label)] = std::move(page);
}

void PageRecovery::view_closing(const WindowRow& row, WebKitWebView* view) {
  const auto it = pages_.find(row.label);
  // A late close of an old view must not remove the record of a newer view with the same label.
  if (it == pages_.end() || it->second->view != view) return;
  cancel_retry(*it->second);
  cancel_answer_limit(*it->second);
  // This handler was connected directly and is not among the record's signals, so it needs its own
  // disconnect.
  if (it->second->notice_button) g_signal_handlers_disconnect_by_data(it->second->notice_button, this);
  pages_.erase(it);
}

// ---- the operator app unreachable ----------------------------------------------

gboolean PageRecovery::on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                      gpointer self) {
  auto* recovery = static_cast<PageRecovery*>(self);
  Page* page = recovery->find(view);
  const std::string address = failing_uri ? failing_uri : "";
  log::warn("recovery", window_label(view), " could not load ", address, ": ",
            error ? g_quark_to_string(error->domain) : "?", " ", error ? error->code : 0, " ",
            error ? error->message : "");
  // FALSE lets the engine go on with its own error handling; TRUE, further down, tells it that the
  // failure has been dealt with.
  if (!page) return FALSE;
  recovery->cancel_answer_limit(*page);
  // stop_loading() reports a cancelled load, the same code a newer navigation gives. The flag
  // tells them apart: with it the failure is shown as TimedOut, without it unreachable_problem()
  // returns nothing and the window is left alone. The exchange clears the flag whatever the error
  // is, so it cannot colour a later failure.
  if (std::exchange(page->answer_late, false) && error &&
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    recovery->show_offline(*page, address, std::string(load_problem_text(LoadProblem::TimedOut)),
                           answer_limit_detail(recovery->settings_.answer_limit), {});
    return TRUE;
  }
  const auto problem = unreachable_problem(error);
  if (!problem) return FALSE;
  recovery->show_offline(*page, address, std::string(load_problem_text(*problem)), error->message, {});
  return TRUE;
}

gboolean PageRecovery::on_tls_errors(WebKitWebView* view, gchar* failing_uri, GTlsCertificate*,
                                     GTlsCertificateFlags errors, gpointer self) {
  auto* recovery = static_cast<PageRecovery*>(self);
  const std::string address = failing_uri ? failing_uri : "";
  log::warn("recovery", window_label(view), " refused the certificate of ", address, ": flags 0x", [&] {
    char hex[16];
    g_snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(errors));
    return std::string(hex);
  }());
  Page* page = recovery->find(view);
  // Handled: the load stops here and the certificate is never let through.
  if (!page) return TRUE;
  recovery->cancel_answer_limit(*page);
  recovery->show_offline(*page, address, std::string(kCertificateRefusedText), "",
                         certificate_reasons(certificate_problems(errors), address));
  return TRUE;
}

void PageRecovery::show_offline(Page& page, const std::string& address, const std::string& problem,
                                const std::string& detail, const std::vector<std::string>& certificate_reasons) {
  // The record has room for one timer id. An older timer left running would be out of reach once
  // the new id is stored.
  cancel_retry(page);
  page.reload_target = address;
  // Only the first failure sets the time, so the log measures the whole absence and not just the
  // last attempt.
  if (!page.away_since) page.away_since = std::chrono::steady_clock::now();
  const auto pause = page.retry.next();
  // Rounded up to whole seconds for the log: 2000 ms gives 2999 / 1000 = 2, and 2500 ms gives 3499
  // / 1000 = 3.
  const long seconds = static_cast<long>((pause.count() + 999) / 1000);
  const std::string html =
      offline_document(settings_.offline_page, OfflineDetails{address, problem, detail, certificate_reasons, pause});
  log::info("recovery", page.row.label, " shows the offline document for ", address, "; trying again in ", seconds,
            " s");
  // Must be set before the load below, because the load's STARTED event consumes it. Otherwise the
  // offline document would pass for the real page, and its commit would cancel the retry.
  page.offline_next = true;
  // The document takes the failed address, so the window keeps its address
  // and its origin; a reload from it loads that address again.
  webkit_web_view_load_alternate_html(page.view, html.c_str(), address.c_str(), address.c_str());

  page.retry_timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(pause.count()),
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Page*>(data);
        // The source ends when this callback returns, so its id is cleared first; try_again()
        // calls cancel_retry(), which would otherwise remove the source while it is running.
        p->retry_timer = 0;
        p->owner->try_again(*p, "after a pause");
        return G_SOURCE_REMOVE;
      },
      &page, nullptr);
}

void PageRecovery::try_again(Page& page, const char* why) {
  // When the network comes back before the pause is over, this drops the waiting timer so that the
  // address is not loaded a second time.
  cancel_retry(page);
  log::info("recovery", page.row.label, " tries ", page.reload_target, " again (", why, ")");
  webkit_web_view_load_uri(page.view, page.reload_target.c_str());
}

void PageRecovery::cancel_retry(Page& page) {
  // Zero is not a valid source id for g_source_remove(), so the check lets callers cancel without
  // knowing whether a timer is waiting.
  if (page.retry_timer) g_source_remove(page.retry_timer);
  page.retry_timer = 0;
}

void PageRecovery::cancel_answer_limit(Page& page) {
  if (page.answer_timer) g_source_remove(page.answer_timer);
  page.answer_timer = 0;
}

void PageRecovery::on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
  if (!available) return;
  auto* recovery = static_cast<PageRecovery*>(self);
  for (auto& [label, page] : recovery->pages_) {
    // Windows that show their page, or whose attempt is already under way, have no timer and are
    // not disturbed. The pause schedule is not reset here, so if this attempt fails too, the
    // pauses carry on from where they were.
    if (page->retry_timer) recovery->try_again(*page, "the network is back");
  }
}

void PageRecovery::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* recovery = static_cast<PageRecovery*>(self);
  Page* page = recovery->find(view);
  if (!page) return;
  if (event == WEBKIT_LOAD_STARTED) {
    // Moves the mark from the coming load to the current one. After show_offline() this gives
    // showing_offline = true and the commit below is skipped; the retry's own load then finds
    // offline_next false and counts as the real page.
    page->showing_offline = std::exchange(page->offline_next, false);
    recovery->cancel_answer_limit(*page);
    // A limit that ran out for an earlier load says nothing about this one.
    page->answer_late = false;
    if (page->row.kind == WindowKind::OperatorApp && !page->showing_offline) {
      // A server that takes the connection and never answers: the engine
      // would show nothing for as long as it stays open.
      page->answer_timer = g_timeout_add_full(
          G_PRIORITY_DEFAULT, static_cast<guint>(recovery->settings_.answer_limit.count()),
          [](gpointer data) -> gboolean {
            auto* p = static_cast<Page*>(data);
            // Cleared before the load is stopped, since the failure handler cancels the answer
            // limit and must not find the id of the source now running.
            p->answer_timer = 0;
            // Set before stop_loading(), so that on_load_failed() finds it when the cancellation
            // is reported.
            p->answer_late = true;
            log::warn("recovery", p->row.label, " had no answer within the time limit: the load is stopped");
            webkit_web_view_stop_loading(p->view);
            return G_SOURCE_REMOVE;
          },
          page, nullptr);
    }
  } else if (event != WEBKIT_LOAD_REDIRECTED) {
    // Reached on commit or finish. A redirect does not stop the clock, so the limit covers the
    // whole chain: with 30 seconds, a redirect after 10 leaves 20 for the next server to answer.
    recovery->cancel_answer_limit(*page);
  }
  if (event == WEBKIT_LOAD_COMMITTED && !page->showing_offline) {
    // A document of the address itself (an error page of its server
    // included): nothing left to try again.
    if (page->away_since) {
      const auto away =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *page->away_since);
      log::info("recovery", page->row.label, " shows ", current_address(view), " again after ", away.count(), " ms");
      page->away_since.reset();
    }
    // The page may have come back by another load while a retry was still waiting; that timer
    // would load it again under the user.
    recovery->cancel_retry(*page);
    // The next outage starts again from the shortest pause.
    page->retry.reset();
    // Only the Stopped bar goes away by itself. A Reloaded bar announces the very reload that
    // commits here, so hiding it would take it away before it could be read.
    if (page->notice_kind == NoticeKind::Stopped) recovery->hide_notice(*page);
  }
}

// ---- web processes that end -------------------------------------------------------

void PageRecovery::on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* recovery = static_cast<PageRecovery*>(self);
  const std::string label = window_label(view);
  log::warn("recovery", "the web process of ", label, " ", page_end_text(page_end(reason)), " (reason ",
            static_cast<int>(reason), ") on ", current_address(view));
  // Not inside the engine's own signal: the hooks and the reload may take
  // their time.
  // The address is read now: the engine forgets it once the signal is over.
  recovery->ui_.post(recovery->lifetime_.guard([recovery, label, reason, shown = current_address(view)] {
    // The record is looked up again by label because the window may have closed between the signal
    // and this task; then nothing is done.
    const auto it = recovery->pages_.find(label);
    if (it != recovery->pages_.end()) recovery->process_ended(*it->second, reason, shown);
  }));
}

void PageRecovery::process_ended(Page& page, WebKitWebProcessTerminationReason reason, const std::string& shown) {
  const std::string label(page.row.label);
  if (!page.away_since) page.away_since = std::chrono::steady_clock::now();
  // Runs before the reload below, so what the hook ends belongs to the old page and not to the new
  // one.
  if (const auto hook = crash_hooks_.find(label); hook != crash_hooks_.end()) hook->second();

  if (page.row.kind == WindowKind::OperatorApp) {
    // From here on the crash plan decides what is loaded; a waiting retry would start a second
    // load beside it.
    cancel_retry(page);
    cancel_answer_limit(page);
  }
  const CrashPlan plan = plan_after_crash(page.row, page_end(reason), shown, page.showing_offline, page.reload_target,
                                          settings_.operator_url, page.crashes, CrashBudget::Clock::now());
  // Stored even when the plan does not reload, because the bar's button loads this address later.
  page.reload_target = plan.reload_target;
  // For the browsing view a stop is the normal outcome, not a sign of repeated crashes, so the
  // message would be wrong there.
  if (plan.notice == CrashPlan::Notice::Stopped && page.row.kind != WindowKind::BrowsingView) {
    log::warn("recovery", label, " is not reloaded by itself again: its web process ended three times within a minute");
  }
  show_notice(page, plan.notice == CrashPlan::Notice::Stopped ? NoticeKind::Stopped : NoticeKind::Reloaded, plan.text);
  if (plan.reload) reload(page);
}

void PageRecovery::reload(Page& page) {
  if (page.reload_target.empty()) return;  // nothing was shown: nothing to bring back
  log::info("recovery", page.row.label, " loads ", page.reload_target, " again");
  // The load passes through on_load_changed() like any other, so for the operator app the answer
  // limit applies and a failure leads to the offline document.
  webkit_web_view_load_uri(page.view, page.reload_target.c_str());
}

// ---- the bar ----------------------------------------------------------------------

void PageRecovery::show_notice(Page& page, NoticeKind kind, const std::string& text) {
  // Stored before the check for a bar, so the record's state is right for windows without one too.
  page.notice_kind = kind;
  if (!page.notice) return;
  gtk_label_set_text(GTK_LABEL(page.notice_text), text.c_str());
  gtk_button_set_label(GTK_BUTTON(page.notice_button), kind == NoticeKind::Stopped ? "Reload" : "Dismiss");
  gtk_widget_show(page.notice);
}

void PageRecovery::hide_notice(Page& page) {
  // Reloaded doubles as the resting state, in which a commit does not touch the bar.
  page.notice_kind = NoticeKind::Reloaded;
  if (page.notice) gtk_widget_hide(page.notice);
}

void PageRecovery::on_notice_button(GtkButton* button, gpointer self) {
  auto* recovery = static_cast<PageRecovery*>(self);
  // The signal carries only this object, so the window is found by comparing button pointers.
  for (auto& [label, page] : recovery->pages_) {
    if (page->notice_button != GTK_WIDGET(button)) continue;
    // Read before hide_notice(), which sets the kind back to Reloaded; the other way round the
    // button would never reload.
    const bool reload = page->notice_kind == NoticeKind::Stopped;
    recovery->hide_notice(*page);
    if (reload) recovery->reload(*page);
    return;
  }
}

std::optional<PageRecovery::NoticeShown> PageRecovery::notice(std::string_view label) const {
  const auto it = pages_.find(label);
  // Nothing is returned for an unknown label, a window without a bar, or a hidden bar.
  if (it == pages_.end() || !it->second->notice || !gtk_widget_get_visible(it->second->notice)) return std::nullopt;
  const Page& page = *it->second;
  NoticeShown shown;
  shown.text = gtk_label_get_text(GTK_LABEL(page.notice_text));
  shown.button = gtk_button_get_label(GTK_BUTTON(page.notice_button));
  GtkWidget* top = gtk_widget_get_toplevel(page.notice_button);
  GtkAllocation area;
  gtk_widget_get_allocation(page.notice_button, &area);
  int x = 0, y = 0, origin_x = 0, origin_y = 0;
  // The button's centre is taken in its own coordinates, moved into the window's and then onto the
  // screen. An 80 by 30 button placed at (700, 8) in a window whose origin is (100, 50) gives (40,
  // 15), then (740, 23), then (840, 73). A window not yet realized has no GdkWindow, and the
  // origin stays (0, 0).
  if (gtk_widget_translate_coordinates(page.notice_button, top, area.width / 2, area.height / 2, &x, &y) &&
      gtk_widget_get_window(top)) {
    gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
  }
  shown.button_x = origin_x + x;
  shown.button_y = origin_y + y;
  return shown;
}

}  // namespace orv::gtk
