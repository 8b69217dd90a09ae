// What a window does when its page cannot be shown.
// - The operator app's window, when the app's address cannot be reached, its
//   server does not start answering in time, or its certificate is refused,
//   shows an offline document of the program's own in the app's place (same
//   address, so the same origin and grants; the document itself may call
//   nothing) and loads the address again by itself, after growing pauses and
//   at once when the system reports the network back.
// - Every window notices when its web process ends, logs the engine's reason
//   and says so in a bar over the page. The operator app's window and the
//   local pages reload their page (a local page with "?recovered" added, so
//   it can tell the user what was lost), until the process has ended three
//   times within a minute: then the bar offers a button instead. The
//   browsing view never reloads by itself.
//
// UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/page_recovery.h"
#include "core/executor.h"
#include "platform/linux/gtk/gobject.h"
#include "platform/linux/gtk/lifetime.h"
#include "platform/linux/web/window_host_gtk.h"

namespace orv::gtk {

struct RecoverySettings {
  // Loaded again when the operator app's window lost its address with its
  // process.
  std::string operator_url;
  // The offline document's HTML; "/*details*/null" in it is replaced by what
  // failed, as JSON.
  std::string offline_page;
  RetrySchedule::Duration first_retry = std::chrono::seconds(2);
  RetrySchedule::Duration longest_retry = std::chrono::minutes(1);
  // How long the operator app's server may take to start answering: the
  // engine itself waits as long as the connection stays open.
  std::chrono::milliseconds answer_limit = std::chrono::seconds(30);
};

class PageRecovery : public ViewObserver {
 public:
  PageRecovery(RecoverySettings settings, UiExecutor& ui);
  ~PageRecovery() override;
  PageRecovery(const PageRecovery&) = delete;
  PageRecovery& operator=(const PageRecovery&) = delete;

  // `hook` runs when the web process of the window `label` has ended, before
  // anything is reloaded: what lived for that page (a terminal session) is
  // ended there.
  void add_crash_hook(std::string label, std::function<void()> hook);

  // ViewObserver
  void view_created(const WindowRow& row, WebKitWebView* view) override;
  void view_closing(const WindowRow& row, WebKitWebView* view) override;

  // The bar over a window, for the automation channel: its text, its
  // button's text, and the button's centre on the screen.
  struct NoticeShown {
    std::string text;
    std::string button;
    int button_x = 0;
    int button_y = 0;
  };
  std::optional<NoticeShown> notice(std::string_view label) const;

 private:
  struct Page;

  Page* find(WebKitWebView* view) const;
  void show_offline(Page& page, const std::string& address, const std::string& problem, const std::string& detail,
                    const std::vector<std::string>& certificate_reasons);
  void try_again(Page& page, const char* why);
  void cancel_retry(Page& page);
  void cancel_answer_limit(Page& page);
  // `shown`: the address the view showed when its process ended.
  void process_ended(Page& page, WebKitWebProcessTerminationReason reason, const std::string& shown);
  void reload(Page& page);
  enum class NoticeKind { Reloaded, Stopped };
  void show_notice(Page& page, NoticeKind kind, const std::string& text);
  void hide_notice(Page& page);
  static void on_notice_button(GtkButton* button, gpointer self);

  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri, GError* error,
                                 gpointer self);
  static gboolean on_tls_errors(WebKitWebView* view, gchar* failing_uri, GTlsCertificate* certificate,
                                GTlsCertificateFlags errors, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_network_changed(GNetworkMonitor* monitor, gboolean available, gpointer self);

  RecoverySettings settings_;
  UiExecutor& ui_;
  std::map<std::string, std::function<void()>, std::less<>> crash_hooks_;
  std::map<std::string, std::unique_ptr<Page>, std::less<>> pages_;  // by window label
  GtkCssProvider* css_ = nullptr;
  SignalConnections network_signals_;
  Lifetime lifetime_;
};

}  // namespace orv::gtk
