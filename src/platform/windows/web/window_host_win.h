// The program's windows on Windows: one top-level window per label of the
// window table, each holding a WebView2 view. The host makes, shows, hides,
// focuses and closes windows, serves the local pages' scheme, applies the
// link rules to the app windows and brings pages back (the offline document,
// retries, reloads after a process ended); what runs in the views is
// attached by the view observers (the page bridge, script dialogs) and, for
// the browsing view, its policy.
//
// Use (main.cpp), on the UI thread, with COM initialised there
// (CoInitializeEx, COINIT_APARTMENTTHREADED) and the process per-monitor DPI
// aware (the manifest's dpiAwareness):
//   win::PageBridge bridge(grants, ui);               // an EventSink too
//   win::ScriptDialogs dialogs(grants, ui, [&](auto label) { return bridge.origin(label); });
//   win::BrowsingView browsing(ui);
//   win::WebViewWindowHost windows(settings, browsing, {&bridge, &dialogs}, ui);
//   ... services and the dispatcher over `windows` and `bridge` ...
//   bridge.serve(dispatcher);
//   windows.close_routing().add_hook(...); windows.add_crash_hook("terminal", ...);
//   windows.start();                                  // the engine's environment
//   windows.create_operator_app();
//   ... the message loop ...
// `settings.create_environment` is runtime.loader.create_environment()
// (platform/windows/webview_runtime.h: the loader beside the program);
// `settings.web_data_dir` is paths.web_data_dir. The observers, `browsing` and the assets outlive the host.
//
// UI thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/assets.h"
#include "app/close_routing.h"
#include "app/page_recovery.h"
#include "app/webview2_reports.h"
#include "core/executor.h"
#include "lib/window_host.h"
#include "lib/window_table.h"
#include "platform/windows/web/browsing_view_win.h"
#include "platform/windows/web/com_handler.h"
#include "platform/windows/web/network_watch_win.h"
#include "platform/windows/web/view_observer.h"
#include "platform/windows/webview_runtime.h"

namespace orv::win {

// CreateCoreWebView2EnvironmentWithOptions of the loader the program loaded
// (WebViewLoader::create_environment()).
using CreateEnvironment = CreateWebViewEnvironmentFn;

struct WebViewHostSettings {
  std::string operator_url;
  // Paths::web_data_dir (under %LOCALAPPDATA%\<app id>): the local pages'
  // profile; the browsing view's own folder is inside it, apart.
  std::filesystem::path web_data_dir;
  CreateEnvironment create_environment = nullptr;
  const AssetTable* assets = nullptr;
  // The offline document's HTML (dist/offline.html).
  std::string offline_page;
  RetrySchedule::Duration first_retry = std::chrono::seconds(2);
  RetrySchedule::Duration longest_retry = std::chrono::minutes(1);
  std::chrono::milliseconds answer_limit = std::chrono::seconds(30);
};

class WebViewWindowHost : public WindowHost {
 public:
  WebViewWindowHost(WebViewHostSettings settings, BrowsingView& browsing, std::vector<ViewObserver*> observers,
                    UiExecutor& ui);
  ~WebViewWindowHost() override;
  WebViewWindowHost(const WebViewWindowHost&) = delete;
  WebViewWindowHost& operator=(const WebViewWindowHost&) = delete;

  // Set up once at start-up, before any window exists.
  CloseRouting& close_routing() { return routing_; }
  // `hook` runs when the page process of window `label` ended, before
  // anything is reloaded.
  void add_crash_hook(std::string label, std::function<void()> hook);

  // Starts making the local pages' environment; windows asked for until it
  // is there are made once it is. Fails when the engine cannot be started.
  Status start();
  void create_operator_app();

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
  Status create_browser_view(BrowserViewSetup browser_view) override;

  HWND hwnd(std::string_view label) const;

 private:
  struct Window;
  struct Environment;

  Window* find(std::string_view label) const;
  Window* create(const WindowRow& row, const std::string& uri);
  void make_view(Window& w);
  void view_ready(Window& w, ICoreWebView2Controller* controller);
  void destroy(std::string_view label);
  void detach(Window& w);
  void fit_view(Window& w);

  // The app windows' own handlers.
  void on_navigation(Window& w, ICoreWebView2NavigationStartingEventArgs* args, bool frame);
  void on_new_window(Window& w, ICoreWebView2NewWindowRequestedEventArgs* args);
  void on_download(Window& w, ICoreWebView2DownloadStartingEventArgs* args);
  void on_local_request(Window& w, ICoreWebView2WebResourceRequestedEventArgs* args);
  void on_completed(Window& w, ICoreWebView2NavigationCompletedEventArgs* args);
  void on_content(Window& w, bool error_page);
  // The offline document no longer waits for its address's request.
  void drop_offline(Window& w);
  void on_process_failed(Window& w, ICoreWebView2ProcessFailedEventArgs* args);

  void show_offline(Window& w, const std::string& address, const webview2::FailedLoad& failure);
  void try_again(Window& w, const char* why);
  void network_back();
  void page_ended(Window& w, PageEnd end, const std::string& shown);
  void load(Window& w, const std::string& uri);

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(Window& w, UINT message, WPARAM wparam, LPARAM lparam);

  WebViewHostSettings settings_;
  BrowsingView& browsing_;
  std::vector<ViewObserver*> observers_;
  UiExecutor& ui_;
  CloseRouting routing_{*this};
  std::map<std::string, std::function<void()>, std::less<>> crash_hooks_;
  std::unique_ptr<Environment> local_;
  std::unique_ptr<Environment> browsing_env_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::unique_ptr<NetworkWatch> network_;
  std::shared_ptr<const void> alive_ = std::make_shared<char>(0);
};

}  // namespace orv::win
