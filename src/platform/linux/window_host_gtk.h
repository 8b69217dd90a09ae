// GTK windows holding WebKit web views, one per label, and the two bridges
// every page gets: invoke (POST on the ipc scheme, answered by the dispatcher)
// and listen (events pushed into pages whose document may listen).
//
// Everything here runs on the UI thread except emit(), which any thread may call.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "app/assets.h"
#include "app/close_routing.h"
#include "app/dispatch.h"
#include "lib/events.h"
#include "app/grants.h"
#include "lib/window_host.h"
#include "platform/linux/gobject.h"

namespace orv::gtk {

class GtkUi;

struct WindowHostSettings {
  std::string operator_url;
  std::string data_dir;  // persistent web data of the local pages
  std::string icon_png;  // bytes of the window icon
};

class GtkWindowHost : public WindowHost, public EventSink {
 public:
  GtkWindowHost(WindowHostSettings settings, const Grants& grants, const AssetTable& assets, UiExecutor& ui);
  ~GtkWindowHost() override;

  // Wiring done once at start-up, before any window exists.
  void set_dispatcher(Dispatcher* dispatcher) { dispatcher_ = dispatcher; }
  CloseRouting& close_routing() { return routing_; }

  // Creates `main` on the operator web app.
  void create_main();

  // WindowHost
  bool exists(std::string_view label) const override;
  void open_local(std::string_view label) override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void focus(std::string_view label) override;
  void unminimize(std::string_view label) override;
  bool is_visible(std::string_view label) const override;
  bool is_focused(std::string_view label) const override;
  bool is_fullscreen(std::string_view label) const override;
  void set_fullscreen(std::string_view label, bool on) override;
  void request_close(std::string_view label) override;
  Status eval(std::string_view label, std::string_view script) override;
  Status navigate(std::string_view label, std::string_view url) override;
  Status create_browser_view(BrowserViewSpec browser_view) override;

  // EventSink: any thread.
  bool emit(std::string_view name, const Json& payload) override;
  bool emit_to(std::string_view window, std::string_view name, const Json& payload) override;
  bool emit_bytes(std::string_view name, std::span<const unsigned char> bytes) override;
  size_t backlog() const override { return *backlog_; }
  void note_listening(std::string_view window, std::string_view event, bool listening) override;

  // For the automation channel and the tray.
  struct Window;
  Window* find(std::string_view label) const;
  std::vector<std::string> labels() const;
  WebKitWebView* view(std::string_view label) const;
  GtkWindow* gtk_window(std::string_view label) const;
  bool is_minimized(std::string_view label) const;
  std::string document_origin(std::string_view label) const;

 private:
  Window* create(std::string_view label, const std::string& uri, WebKitWebContext* context, std::string page_script);
  void destroy(std::string_view label);
  // Pushes an event into every window whose current document listens to it
  // and may: `payload_json`, or for byte events `bytes` (see emit_bytes).
  // With `only_window`, that window is the one candidate.
  void deliver(const std::string& name, const std::string& payload_json, const std::string* bytes,
               const std::string* only_window = nullptr);

  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean on_browse_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* failing_uri, GError* error,
                                        gpointer self);
  // The browsing view's main frame has committed a document.
  void browse_commit(WebKitWebView* view);
  // A page's request for a new window, taken into the view itself.
  void browse_open_in_view(const std::string& target);
  static void on_download(WebKitWebContext* context, WebKitDownload* download, gpointer self);

  WindowHostSettings settings_;
  const Grants& grants_;
  const AssetTable& assets_;
  UiExecutor& ui_;
  Dispatcher* dispatcher_ = nullptr;
  CloseRouting routing_{*this};
  GObjectPtr<WebKitWebContext> local_context_;
  GObjectPtr<WebKitWebContext> browse_context_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::function<bool(const std::string&)> browse_policy_;
  std::function<void(const std::string&)> browse_committed_;
  // The view's last main document from the web, and whether it is being put
  // back after a document that may not stay there.
  std::string browse_shown_;
  bool browse_restoring_ = false;
  std::string browse_page_script_;
  GdkPixbuf* icon_ = nullptr;
  // Byte events waiting for the UI thread, in order: event name and bytes as
  // text (see emit_bytes), each at most kByteEventMaxText long unless one
  // piece alone is longer.
  static constexpr size_t kByteEventMaxText = 48 * 1024;
  std::mutex byte_queue_mutex_;
  std::deque<std::pair<std::string, std::string>> byte_queue_;
  // Byte events handed over and not yet taken by every page they went to, in
  // bytes of their text.
  // Shared with the engine's completion callbacks, which may come late.
  std::shared_ptr<std::atomic<size_t>> backlog_ = std::make_shared<std::atomic<size_t>>(0);
};

}  // namespace orv::gtk
