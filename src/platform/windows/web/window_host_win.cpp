/*
 * Runs the program's windows, each a native window around one web view, and brings their pages
 * back after failures. create() makes the native window at once; make_view() asks for the view,
 * which reaches view_ready() through the engine's callbacks, while addresses wait in pending_uri.
 * Later the engine's events and the window procedure find their Window in windows_ and act on its
 * state. A failed load of the operator app goes through on_completed() to the offline document and
 * a timed retry, a failed process to page_ended(). Views other than the browsing one appear only
 * after start().
 */
#include "platform/windows/web/window_host_win.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <utility>

#include "app/download_names.h"
#include "core/log.h"
#include "platform/windows/web/environment_options.h"

namespace orv::win {
namespace {

constexpr wchar_t kWindowClass[] = L"OrvaneOSWebWindow";
// Timer ids belong to one native window, so the same two numbers serve all windows. SetTimer with
// an id already running restarts that timer instead of adding one.
constexpr UINT_PTR kRetryTimer = 1;
constexpr UINT_PTR kAnswerTimer = 2;
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
// How many numbered names a download tries before it keeps the engine's.
constexpr int kMaxNumberedNames = 1000;

std::string hresult_text(HRESULT hr) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
  return text;
}

std::string source_of(ICoreWebView2* view) {
  LPWSTR raw = nullptr;
  if (!view || FAILED(view->get_Source(&raw))) return {};
  return take_text(raw);
}

// The outer size of a window whose inner size is `width` x `height` logical
// pixels, at `dpi`.
SIZE outer_size(int width, int height, UINT dpi) {
  // 96 dpi is one pixel per logical pixel: at 144 dpi a width of 1280 becomes 1920.
  // AdjustWindowRectExForDpi then grows the rectangle by the frame, moving left and top below
  // zero, which is why the size is taken as a difference.
  RECT r{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
  AdjustWindowRectExForDpi(&r, kStyle, FALSE, 0, dpi);
  return {r.right - r.left, r.bottom - r.top};
}

}  // namespace

// An engine environment and the windows that asked for a view before it was there. While creating
// is set no second creation is started; the completion handler clears it and, on success, works
// off waiting.
struct WebViewWindowHost::Environment {
  ComRef<ICoreWebView2Environment> env;
  bool creating = false;
  std::vector<std::string> waiting;  // labels of windows waiting for it
};

// The state of one window. It can outlive its view: when the engine's browser process fails,
// detach() clears controller and view, while the row, the retry schedule and the crash budget stay
// for the next view.
struct WebViewWindowHost::Window {
  WindowRow row;
  HWND hwnd = nullptr;
  ComRef<ICoreWebView2Controller> controller;
  ComRef<ICoreWebView2> view;
  // Counts up with each view the window gets: a late answer of the engine
  // for an older one is dropped.
  uint64_t generation = 0;
  // The address the view loads once it exists.
  std::string pending_uri;
  // placement holds where the window stood before it went full screen, and is read back when it
  // leaves. Windows wants the length field filled in before the structure is used, hence the
  // initializer.
  bool fullscreen = false;
  WINDOWPLACEMENT placement = [] {
    WINDOWPLACEMENT p{};
    p.length = sizeof p;
    return p;
  }();
  CrashBudget crashes;
  RetrySchedule retry;
  std::string reload_target;
  // The offline document waiting for its address's request, and whether it
  // (or what is shown) is the offline document.
  std::string offline_html;
  // Stays set after offline_html has been handed out, because drop_offline() needs the same
  // address to remove the request filter.
  std::string offline_address;
  bool showing_offline = false;
  // The main frame's navigation under way is the offline document's.
  bool offline_next = false;
  // True while the retry timer runs, until the retry itself, a page that loaded or a crash ends
  // the wait. network_back() goes by it.
  bool retry_pending = false;
  bool answer_late = false;
  bool loading = false;
  // The address the main frame's last navigation went to: a failed one
  // leaves the view's own address where it was.
  std::string attempted;
};

WebViewWindowHost::WebViewWindowHost(WebViewHostSettings settings, BrowsingView& browsing,
                                     std::vector<ViewObserver*> observers, UiExecutor& ui)
    : settings_(std::move(settings)),
      browsing_(browsing),
      observers_(std::move(observers)),
      ui_(ui),
      local_(std::make_unique<Environment>()),
      browsing_env_(std::make_unique<Environment>()) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  // The program's icon: ORVANE_ICON_ID of platform/windows/resources.h.
  wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
  wc.hIconSm = wc.hIcon;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);  // fails harmlessly when a host made it before
  network_ = std::make_unique<NetworkWatch>([this] { network_back(); });
}

// Cuts the pause short for windows waiting between two attempts. Others are left alone, so a page
// that loaded is not reloaded when the network returns.
void WebViewWindowHost::network_back() {
  for (auto& [label, w] : windows_) {
    if (w->retry_pending) try_again(*w, "the network is back");
  }
}

WebViewWindowHost::~WebViewWindowHost() {
  while (!windows_.empty()) destroy(windows_.begin()->first);
}

void WebViewWindowHost::add_crash_hook(std::string label, std::function<void()> hook) {
  crash_hooks_[std::move(label)] = std::move(hook);
}

// The pointer stays good while the entry is in windows_, because the map holds the window behind a
// unique_ptr. After a message loop or a possible close it must be looked up again.
WebViewWindowHost::Window* WebViewWindowHost::find(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

HWND WebViewWindowHost::hwnd(std::string_view label) const {
  const Window* w = find(label);
  return w ? w->hwnd : nullptr;
}

// ---- environments ---------------------------------------------------------------

Status WebViewWindowHost::start() {
  if (!settings_.create_environment) return Error{"the web engine's loader is missing"};
  // Success here means that creation is under way, not that the engine runs: a later failure is
  // only logged by the handler. Calling again while the environment exists or is being made
  // changes nothing.
  if (local_->env || local_->creating) return ok_status();
  // The local pages' scheme is registered here and only here: the browsing
  // view's environment never serves it.
  const auto options = make_environment_options({webview2::local_scheme_registration()});
  std::error_code ec;
  std::filesystem::create_directories(settings_.web_data_dir, ec);
  local_->creating = true;
  const HRESULT hr = settings_.create_environment(
      nullptr, settings_.web_data_dir.wstring().c_str(), options.get(),
      make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [this, alive = std::weak_ptr<const void>(alive_)](HRESULT result, ICoreWebView2Environment* env) {
            // The engine may answer after this host is gone. alive_ is the host's own token, so
            // once it has expired nothing of the host may be touched.
            if (alive.expired()) return S_OK;
            local_->creating = false;
            if (FAILED(result) || !env) {
              log::error("window", "the web engine did not start: ", hresult_text(result));
              return S_OK;
            }
            local_->env = ComRef<ICoreWebView2Environment>(env);
            // env is set first, so make_view() goes on instead of queueing the window again.
            // Labels of windows closed in the meantime are not found and are skipped.
            for (const std::string& label : std::exchange(local_->waiting, {})) {
              if (Window* w = find(label)) make_view(*w);
            }
            return S_OK;
          })
          .get());
  if (FAILED(hr)) {
    // The start failed at once, so the flag is cleared here; left true, it would make later calls
    // of start() return ok without trying.
    local_->creating = false;
    return Error{"the web engine could not be started (" + hresult_text(hr) + "): is the WebView2 Runtime installed?"};
  }
  return ok_status();
}

// Gets the window its view in up to two asynchronous steps, first the environment, then the
// controller. Without an environment the label is queued, and the environment's handler calls this
// function again.
void WebViewWindowHost::make_view(Window& w) {
  const bool browsing = w.row.kind == WindowKind::BrowsingView;
  Environment& environment = browsing ? *browsing_env_ : *local_;
  if (!environment.env) {
    environment.waiting.push_back(std::string(w.row.label));
    // The local environment is made by start(), so its windows merely wait. The browsing one is
    // made on first use.
    if (browsing && !environment.creating && settings_.create_environment) {
      // The browsing view's own environment: its own folder and no custom
      // scheme, so nothing of the local pages' profile is shared with it.
      const auto options = make_environment_options({});
      const std::filesystem::path folder = settings_.web_data_dir / "browsing";
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      environment.creating = true;
      settings_.create_environment(
          nullptr, folder.wstring().c_str(), options.get(),
          make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
              IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
              [this, alive = std::weak_ptr<const void>(alive_)](HRESULT result, ICoreWebView2Environment* env) {
                if (alive.expired()) return S_OK;
                browsing_env_->creating = false;
                if (FAILED(result) || !env) {
                  log::error("window", "the browsing view's web engine did not start: ", hresult_text(result));
                  return S_OK;
                }
                browsing_env_->env = ComRef<ICoreWebView2Environment>(env);
                for (const std::string& label : std::exchange(browsing_env_->waiting, {})) {
                  if (Window* found = find(label)) make_view(*found);
                }
                return S_OK;
              })
              .get());
    }
    return;
  }
  // The request remembers the number it was made under. If that is 1 and detach() runs before the
  // answer, the window is at 2, the numbers differ and the late controller is closed.
  const uint64_t generation = ++w.generation;
  const std::string label(w.row.label);
  auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this, alive = std::weak_ptr<const void>(alive_), label, generation](HRESULT result,
                                                                           ICoreWebView2Controller* controller) {
        if (alive.expired()) return S_OK;
        Window* found = find(label);
        if (!found || found->generation != generation) {
          if (controller) controller->Close();
          return S_OK;
        }
        if (FAILED(result) || !controller) {
          log::error("window", "the view of ", label, " was not made: ", hresult_text(result));
          return S_OK;
        }
        view_ready(*found, controller);
        return S_OK;
      });
  if (browsing) {
    // In private mode: no cookies, storage or cache outlive the view.
    const auto env10 = environment.env.query<ICoreWebView2Environment10>(IID_ICoreWebView2Environment10);
    ComRef<ICoreWebView2ControllerOptions> options;
    // There is no fallback to an ordinary controller, which would keep the browsing data on disk;
    // the window stays without a view instead.
    if (!env10 || FAILED(env10->CreateCoreWebView2ControllerOptions(options.put())) || !options) {
      log::error("window", "the web engine has no private mode: the browsing view is not made");
      return;
    }
    options->put_IsInPrivateModeEnabled(TRUE);
    env10->CreateCoreWebView2ControllerWithOptions(w.hwnd, options.get(), done.get());
  } else {
    environment.env->CreateCoreWebView2Controller(w.hwnd, done.get());
  }
}

// Finishes a window once the engine has delivered its controller. Settings, observers and event
// handlers come before the load at the end, so that they are in place for the first document.
void WebViewWindowHost::view_ready(Window& w, ICoreWebView2Controller* controller) {
  w.controller = ComRef<ICoreWebView2Controller>(controller);
  controller->get_CoreWebView2(w.view.put());
  ICoreWebView2* view = w.view.get();
  if (!view) return;
  ComRef<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    // Must stay on: the page bridge receives the pages' calls as web messages.
    settings->put_IsWebMessageEnabled(TRUE);
  }
  // In this order: the bridge's script comes before the browsing view's page
  // script, which relies on it.
  for (ViewObserver* observer : observers_) observer->view_created(w.row, w.hwnd, view);
  const std::string label(w.row.label);
  // Wraps a handler so that the window is looked up by label at each event. A captured Window
  // pointer would dangle if an event came after destroy().
  const auto with_window = [this, label](auto fn) {
    return [this, label, fn](auto*, auto* args) {
      if (Window* found = find(label)) fn(*found, args);
      return S_OK;
    };
  };
  EventRegistrationToken token{};
  // The browsing view gets its rules from browsing_; the handlers for navigation, new windows,
  // downloads and local requests are for the app's own windows. Those registered after this branch
  // serve both kinds.
  if (w.row.kind == WindowKind::BrowsingView) {
    browsing_.attach(view);
  } else {
    view->add_NavigationStarting(make_handler<ICoreWebView2NavigationStartingEventHandler>(
                                     IID_ICoreWebView2NavigationStartingEventHandler,
                                     with_window([this](Window& found, ICoreWebView2NavigationStartingEventArgs* args) {
                                       on_navigation(found, args, false);
                                     }))
                                     .get(),
                                 &token);
    view->add_FrameNavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            with_window([this](Window& found, ICoreWebView2NavigationStartingEventArgs* args) {
              on_navigation(found, args, true);
            }))
            .get(),
        &token);
    view->add_NewWindowRequested(make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                     IID_ICoreWebView2NewWindowRequestedEventHandler,
                                     with_window([this](Window& found, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                       on_new_window(found, args);
                                     }))
                                     .get(),
                                 &token);
    if (const auto view4 = w.view.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
      view4->add_DownloadStarting(make_handler<ICoreWebView2DownloadStartingEventHandler>(
                                      IID_ICoreWebView2DownloadStartingEventHandler,
                                      with_window([this](Window& found, ICoreWebView2DownloadStartingEventArgs* args) {
                                        on_download(found, args);
                                      }))
                                      .get(),
                                  &token);
    }
    // Every request of the local scheme, from any document of the view, and
    // the offline document's stand-in for the app's address.
    view->AddWebResourceRequestedFilter(to_wide(webview2::kLocalRequestFilter).c_str(),
                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    // The engine raises this event only for requests that a filter covers: the local scheme here,
    // and for a while the address that show_offline() adds.
    view->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            with_window([this](Window& found, ICoreWebView2WebResourceRequestedEventArgs* args) {
              on_local_request(found, args);
            }))
            .get(),
        &token);
  }
  view->add_NavigationCompleted(make_handler<ICoreWebView2NavigationCompletedEventHandler>(
                                    IID_ICoreWebView2NavigationCompletedEventHandler,
                                    with_window([this](Window& found, ICoreWebView2NavigationCompletedEventArgs* args) {
                                      on_completed(found, args);
                                    }))
                                    .get(),
                                &token);
  view->add_ContentLoading(make_handler<ICoreWebView2ContentLoadingEventHandler>(
                               IID_ICoreWebView2ContentLoadingEventHandler,
                               with_window([this](Window& found, ICoreWebView2ContentLoadingEventArgs* args) {
                                 BOOL error_page = FALSE;
                                 args->get_IsErrorPage(&error_page);
                                 on_content(found, error_page != FALSE);
                               }))
                               .get(),
                           &token);
  view->add_ProcessFailed(make_handler<ICoreWebView2ProcessFailedEventHandler>(
                              IID_ICoreWebView2ProcessFailedEventHandler,
                              with_window([this](Window& found, ICoreWebView2ProcessFailedEventArgs* args) {
                                on_process_failed(found, args);
                              }))
                              .get(),
                          &token);
  // window.close() of a page: the ordinary close, through the routing; not
  // inside the engine's event, as the view may go with it.
  view->add_WindowCloseRequested(make_handler<ICoreWebView2WindowCloseRequestedEventHandler>(
                                     IID_ICoreWebView2WindowCloseRequestedEventHandler,
                                     [this, label](ICoreWebView2*, IUnknown*) {
                                       ui_.post([this, alive = std::weak_ptr<const void>(alive_), label] {
                                         if (!alive.expired()) request_close(label);
                                       });
                                       return S_OK;
                                     })
                                     .get(),
                                 &token);
  // The window may have been resized or hidden while the engine worked, so size and visibility are
  // taken from the window as it is now.
  fit_view(w);
  w.controller->put_IsVisible(IsWindowVisible(w.hwnd) ? TRUE : FALSE);
  // pending_uri is emptied as it is used, so a view made later does not load the old address
  // again.
  load(w, std::exchange(w.pending_uri, {}));
}

// ---- windows ----------------------------------------------------------------------

WebViewWindowHost::Window* WebViewWindowHost::create(const WindowRow& row, const std::string& uri) {
  // A label names at most one window. Null means a duplicate or a failed CreateWindowExW; on
  // success the window is on screen, but its view may still be on the way.
  if (find(row.label)) return nullptr;
  auto w = std::make_unique<Window>();
  w->row = row;
  w->pending_uri = uri;
  w->retry = RetrySchedule(settings_.first_retry, settings_.longest_retry);
  const std::wstring title = to_wide(row.title);
  // Made without WS_VISIBLE, so that the size can be corrected before the window is seen. The
  // monitor, and with it the dpi, is known only once the window exists.
  w->hwnd = CreateWindowExW(0, kWindowClass, title.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!w->hwnd) {
    log::error("window", "could not make the window ", row.label, ": error ", GetLastError());
    return nullptr;
  }
  Window* raw = w.get();
  // Messages sent during CreateWindowExW came before this and went to DefWindowProcW. From here on
  // window_proc() needs both this pointer and the map entry below.
  SetWindowLongPtrW(raw->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  windows_.emplace(std::string(row.label), std::move(w));
  // The size in logical pixels on the monitor the window opens on, within
  // its work area (a 1280 x 800 window on a smaller screen fits it).
  SIZE size = outer_size(row.width, row.height, GetDpiForWindow(raw->hwnd));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (GetMonitorInfoW(MonitorFromWindow(raw->hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
    const RECT& work = monitor.rcWork;
    size.cx = std::min<LONG>(size.cx, work.right - work.left);
    size.cy = std::min<LONG>(size.cy, work.bottom - work.top);
    // Where the system put it, moved back as far as it takes to fit.
    RECT at;
    GetWindowRect(raw->hwnd, &at);
    // With a work area from 0 to 1920, a width of 1280 and a left edge at 800, the limit is 1920 -
    // 1280 = 640, so the window moves to 640. A window already inside stays where it is.
    const LONG left = std::max<LONG>(work.left, std::min<LONG>(at.left, work.right - size.cx));
    const LONG top = std::max<LONG>(work.top, std::min<LONG>(at.top, work.bottom - size.cy));
    SetWindowPos(raw->hwnd, nullptr, left, top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    SetWindowPos(raw->hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowWindow(raw->hwnd, SW_SHOWNORMAL);
  SetForegroundWindow(raw->hwnd);
  log::info("window", "created ", row.label, " on ", uri);
  make_view(*raw);
  return raw;
}

// Takes the view off a window that may live on. Observers remove their handlers while the view
// still exists, then the controller is closed. The raised generation makes the answer to a view
// request still under way be dropped.
void WebViewWindowHost::detach(Window& w) {
  KillTimer(w.hwnd, kRetryTimer);
  w.retry_pending = false;
  KillTimer(w.hwnd, kAnswerTimer);
  if (w.view) {
    for (ViewObserver* observer : observers_) observer->view_closing(w.row, w.view.get());
  }
  if (w.row.kind == WindowKind::BrowsingView) browsing_.detach();
  if (w.controller) w.controller->Close();
  w.controller = nullptr;
  w.view = nullptr;
  ++w.generation;
}

void WebViewWindowHost::destroy(std::string_view label) {
  const auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Taken out of the map first, so that what runs during the teardown no longer finds the window.
  // label may be the key of the erased entry, as in the destructor, so it is not read after the
  // erase.
  std::unique_ptr<Window> w = std::move(it->second);
  windows_.erase(it);
  detach(*w);
  // Messages that DestroyWindow sends now go to DefWindowProcW, not to a host that has let the
  // window go.
  SetWindowLongPtrW(w->hwnd, GWLP_USERDATA, 0);
  DestroyWindow(w->hwnd);
  log::info("window", "closed ", w->row.label);
}

void WebViewWindowHost::fit_view(Window& w) {
  if (!w.controller) return;
  RECT bounds;
  GetClientRect(w.hwnd, &bounds);
  w.controller->put_Bounds(bounds);
}

// With no view yet the address waits in pending_uri, where a later one replaces it: after A and
// then B, B is loaded. An empty address does nothing.
void WebViewWindowHost::load(Window& w, const std::string& uri) {
  if (uri.empty()) return;
  if (!w.view) {
    w.pending_uri = uri;
    return;
  }
  w.view->Navigate(to_wide(uri).c_str());
}

void WebViewWindowHost::create_operator_app() { create(the_row(WindowKind::OperatorApp), settings_.operator_url); }

bool WebViewWindowHost::exists(std::string_view label) const { return find(label) != nullptr; }

void WebViewWindowHost::open_local(std::string_view label) {
  // Opening a page twice brings its window forward and leaves the document as it is. A new window
  // is made only for a known label of a local page; other labels are ignored.
  if (find(label)) {
    show(label);
    focus(label);
    return;
  }
  const auto row = window_row(label);
  if (!row || row->kind != WindowKind::LocalPage) return;
  create(*row, std::string(kLocalOrigin) + std::string(row->page));
}

void WebViewWindowHost::show(std::string_view label) {
  if (Window* w = find(label)) {
    // A minimized window stays minimized and is not activated; bringing it back is left to
    // unminimize().
    ShowWindow(w->hwnd, IsIconic(w->hwnd) ? SW_SHOWMINNOACTIVE : SW_SHOW);
    if (w->controller) w->controller->put_IsVisible(TRUE);
  }
}

void WebViewWindowHost::hide(std::string_view label) {
  if (Window* w = find(label)) {
    ShowWindow(w->hwnd, SW_HIDE);
    if (w->controller) w->controller->put_IsVisible(FALSE);
  }
}

void WebViewWindowHost::focus(std::string_view label) {
  if (Window* w = find(label)) {
    SetForegroundWindow(w->hwnd);
    if (w->controller) w->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
}

void WebViewWindowHost::unminimize(std::string_view label) {
  if (Window* w = find(label); w && IsIconic(w->hwnd)) ShowWindow(w->hwnd, SW_RESTORE);
}

bool WebViewWindowHost::is_visible(std::string_view label) const {
  const Window* w = find(label);
  return w && IsWindowVisible(w->hwnd);
}

bool WebViewWindowHost::is_focused(std::string_view label) const {
  const Window* w = find(label);
  return w && GetForegroundWindow() == w->hwnd;
}

bool WebViewWindowHost::is_fullscreen(std::string_view label) const {
  const Window* w = find(label);
  return w && w->fullscreen;
}

void WebViewWindowHost::set_fullscreen(std::string_view label, bool on) {
  Window* w = find(label);
  // Asking for the present state must do nothing: a second call with on would save the full screen
  // placement over the one to go back to.
  if (!w || w->fullscreen == on) return;
  if (on) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetWindowPlacement(w->hwnd, &w->placement) ||
        !GetMonitorInfoW(MonitorFromWindow(w->hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
      return;
    }
    // Clearing the overlapped bits leaves a bare popup without title bar or border. rcMonitor is
    // the whole monitor, taskbar included, unlike the work area used in create().
    SetWindowLongPtrW(w->hwnd, GWL_STYLE, (kStyle & ~WS_OVERLAPPEDWINDOW) | WS_POPUP | WS_VISIBLE);
    const RECT& r = monitor.rcMonitor;
    SetWindowPos(w->hwnd, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  } else {
    // The style goes back before the placement. The last call moves nothing; its SWP_FRAMECHANGED
    // makes Windows compute the frame anew for the restored style.
    SetWindowLongPtrW(w->hwnd, GWL_STYLE, kStyle | WS_VISIBLE);
    SetWindowPlacement(w->hwnd, &w->placement);
    SetWindowPos(w->hwnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  }
  w->fullscreen = on;
}

void WebViewWindowHost::request_close(std::string_view label) {
  if (!find(label)) return;
  // The window may be gone when this returns, so a caller must not use a Window it held before.
  if (routing_.on_close_requested(label)) destroy(label);
}

Status WebViewWindowHost::eval(std::string_view label, std::string_view script) {
  Window* w = find(label);
  if (!w) return Error{"no window " + std::string(label)};
  if (!w->view) return Error{"the page of " + std::string(label) + " is not ready"};
  // The main frame's document only: the engine runs it nowhere else.
  const HRESULT hr = w->view->ExecuteScript(to_wide(script).c_str(), nullptr);
  // No completion handler was given, so ok means that the engine took the script, not that it ran
  // without an exception.
  if (FAILED(hr)) return Error{"the script did not run: " + hresult_text(hr)};
  return ok_status();
}

Status WebViewWindowHost::navigate(std::string_view label, std::string_view url) {
  Window* w = find(label);
  if (!w) return Error{"no window " + std::string(label)};
  load(*w, std::string(url));
  return ok_status();
}

Status WebViewWindowHost::create_browser_view(BrowserViewSetup setup) {
  const WindowRow& row = the_row(WindowKind::BrowsingView);
  if (exists(row.label)) return Error{"window already exists: " + std::string(row.label)};
  // The address is copied out before setup is moved away. prepare() comes before create(), because
  // making the window leads to browsing_.attach().
  const std::string url = setup.url;
  browsing_.prepare(std::move(setup));
  if (!create(row, url)) return Error{"could not create the browsing view"};
  return ok_status();
}

// ---- the app windows' policy ----------------------------------------------------------

void WebViewWindowHost::on_navigation(Window& w, ICoreWebView2NavigationStartingEventArgs* args, bool frame) {
  LPWSTR raw = nullptr;
  args->get_Uri(&raw);
  const std::string uri = take_text(raw);
  BOOL redirected = FALSE;
  args->get_IsRedirected(&redirected);
  const webview2::NavigationDecision decision = webview2::decide_navigation(w.row, uri, frame, redirected != FALSE);
  if (decision.verdict != webview2::NavigationVerdict::Allow) {
    args->put_Cancel(TRUE);
    if (decision.verdict == webview2::NavigationVerdict::CancelLog) {
      log::warn("links", decision.log);
    } else if (decision.verdict == webview2::NavigationVerdict::OpenOutside) {
      log::info("links", decision.log);
      // Not inside the engine's event: the shell may take its time.
      ui_.post([target = decision.address] {
        ShellExecuteW(nullptr, L"open", to_wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      });
    }
    return;
  }
  // A frame's navigation says nothing about the page's own load, so it leaves the state and the
  // timer below alone.
  if (frame) return;
  w.attempted = uri;
  w.loading = true;
  w.answer_late = false;
  // show_offline() stores both texts and then loads the same address, so the match marks that
  // load. try_again() clears them first, so the same address then counts as a real attempt and
  // gets the answer timer.
  w.offline_next = !w.offline_html.empty() && uri == w.offline_address;
  KillTimer(w.hwnd, kAnswerTimer);
  if (w.row.kind == WindowKind::OperatorApp && !w.offline_next) {
    // A server that takes the connection and never answers: the engine
    // would show nothing for as long as it stays open.
    SetTimer(w.hwnd, kAnswerTimer, static_cast<UINT>(settings_.answer_limit.count()), nullptr);
  }
}

void WebViewWindowHost::on_new_window(Window& w, ICoreWebView2NewWindowRequestedEventArgs* args) {
  // No view is made, so window.open() returns null.
  args->put_Handled(TRUE);
  LPWSTR raw = nullptr;
  args->get_Uri(&raw);
  const webview2::NavigationDecision decision = webview2::decide_new_window(w.row, take_text(raw));
  if (decision.verdict == webview2::NavigationVerdict::CancelLog) log::warn("links", decision.log);
  if (decision.verdict != webview2::NavigationVerdict::OpenOutside) return;
  log::info("links", decision.log);
  ui_.post([target = decision.address] {
    ShellExecuteW(nullptr, L"open", to_wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  });
}

void WebViewWindowHost::on_download(Window& w, ICoreWebView2DownloadStartingEventArgs* args) {
  LPWSTR raw = nullptr;
  args->get_ResultFilePath(&raw);
  const std::wstring suggested = raw ? raw : L"";
  if (raw) CoTaskMemFree(raw);
  const webview2::DownloadDecision decision = webview2::decide_download(w.row, to_utf8(suggested));
  if (decision.cancel) {
    args->put_Cancel(TRUE);
    return;
  }
  // The engine's folder (the user's download folder) with a name of ours
  // that no file has yet.
  const std::filesystem::path folder = std::filesystem::path(suggested).parent_path();
  std::filesystem::path target;
  // Tries n from 0 to 999. A name counts as free when the check finds no file and reports no
  // error, so a folder that cannot be read yields no name.
  for (int n = 0; n < kMaxNumberedNames; ++n) {
    const std::filesystem::path candidate = folder / to_wide(numbered_name(decision.file_name, n));
    std::error_code ec;
    if (!std::filesystem::exists(candidate, ec) && !ec) {
      target = candidate;
      break;
    }
  }
  // With no free name the download is cancelled rather than written over an existing file.
  if (target.empty()) {
    log::warn("download", w.row.label, ": no free name for ", decision.file_name, ": cancelled");
    args->put_Cancel(TRUE);
    return;
  }
  args->put_ResultFilePath(target.wstring().c_str());
  log::info("download", w.row.label, " saves ", to_utf8(target.wstring()));
}

void WebViewWindowHost::on_local_request(Window& w, ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComRef<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return;
  LPWSTR raw = nullptr;
  request->get_Uri(&raw);
  const std::string uri = take_text(raw);
  webview2::LocalResponse response;
  // The document is handed out once. On a later request for the address, such as a reload by the
  // user, offline_html is empty and the engine asks the network, although the filter is still
  // there.
  if (!w.offline_html.empty() && uri == w.offline_address) {
    // The offline document in the address's place: same origin, so the
    // window keeps its address; the bridge lets it call nothing.
    response = {200, "OK", "Content-Type: text/html; charset=utf-8\nCache-Control: no-store",
                std::exchange(w.offline_html, {})};
  } else if (settings_.assets && webview2::is_local_address(uri)) {
    response = webview2::local_response_for(w.row, uri, *settings_.assets);
  } else {
    return;  // not ours: the engine loads it
  }
  // SHCreateMemStream copies the bytes, so the stream stays whole after response goes out of
  // scope.
  ComRef<IStream> body = ComRef<IStream>::adopt(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()), static_cast<UINT>(response.body.size())));
  ComRef<ICoreWebView2WebResourceResponse> answer;
  const auto env = w.row.kind == WindowKind::BrowsingView ? browsing_env_->env : local_->env;
  if (!env || FAILED(env->CreateWebResourceResponse(body.get(), response.status, to_wide(response.reason).c_str(),
                                                    to_wide(response.headers).c_str(), answer.put()))) {
    return;
  }
  args->put_Response(answer.get());
}

// ---- pages brought back -------------------------------------------------------------

void WebViewWindowHost::on_completed(Window& w, ICoreWebView2NavigationCompletedEventArgs* args) {
  KillTimer(w.hwnd, kAnswerTimer);
  w.loading = false;
  BOOL success = TRUE;
  args->get_IsSuccess(&success);
  // The offline document and its retries are for the operator app; a failed load of another window
  // ends here.
  if (success || w.row.kind != WindowKind::OperatorApp) return;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  args->get_WebErrorStatus(&status);
  const std::string address = w.attempted.empty() ? source_of(w.view.get()) : w.attempted;
  log::warn("recovery", w.row.label, " could not load ", address, ": ", webview2::web_error_name(status));
  // answer_late is read and cleared together, so it marks the load the timer stopped and not the
  // failure after it.
  const auto failure = webview2::failed_load(static_cast<int>(status), address, std::exchange(w.answer_late, false),
                                             settings_.answer_limit);
  if (failure) show_offline(w, address, *failure);
}

void WebViewWindowHost::show_offline(Window& w, const std::string& address, const webview2::FailedLoad& failure) {
  // Puts the program's own document in place of the failed page and starts the wait. The old state
  // is cleared first, then the new texts and the filter are set, and only then comes the load,
  // since on_navigation() and on_local_request() compare against those texts.
  KillTimer(w.hwnd, kRetryTimer);
  w.retry_pending = false;
  drop_offline(w);
  w.reload_target = address;
  const auto pause = w.retry.next();
  w.offline_html = offline_document(settings_.offline_page, OfflineDetails{address, failure.problem, failure.detail,
                                                                           failure.certificate_reasons, pause});
  w.offline_address = address;
  for (ViewObserver* observer : observers_) observer->offline_shown(w.row, true);
  // Answered by on_local_request with the document, never by the network.
  if (w.view) {
    w.view->AddWebResourceRequestedFilter(to_wide(address).c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  }
  // The pause is logged rounded up to whole seconds: 1500 ms gives 2, and 2000 ms also gives 2.
  log::info("recovery", w.row.label, " shows the offline document for ", address, "; trying again in ",
            static_cast<long>((pause.count() + 999) / 1000), " s");
  load(w, address);
  SetTimer(w.hwnd, kRetryTimer, static_cast<UINT>(pause.count()), nullptr);
  w.retry_pending = true;
}

void WebViewWindowHost::try_again(Window& w, const char* why) {
  // SetTimer repeats until it is killed. The offline texts go before the load, or a document not
  // yet handed out would answer the new attempt. The schedule is not reset here, so a further
  // failure goes on with its next pause.
  KillTimer(w.hwnd, kRetryTimer);
  w.retry_pending = false;
  drop_offline(w);
  log::info("recovery", w.row.label, " tries ", w.reload_target, " again (", why, ")");
  load(w, w.reload_target);
}

void WebViewWindowHost::drop_offline(Window& w) {
  // Address and context must be the pair that show_offline() added, or the filter would stay.
  // Without a view there is no filter left to remove, and clearing the texts is enough.
  if (w.view && !w.offline_address.empty()) {
    w.view->RemoveWebResourceRequestedFilter(to_wide(w.offline_address).c_str(),
                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  }
  w.offline_html.clear();
  w.offline_address.clear();
}

void WebViewWindowHost::on_content(Window& w, bool error_page) {
  // Decides by the document that arrived. The offline one is announced and the retry keeps
  // waiting, the engine's error page changes nothing, and any other document ends the recovery.
  const bool offline = std::exchange(w.offline_next, false);
  // The engine's own error page of a failed load: the failure itself says
  // what comes next (NavigationCompleted).
  if (error_page && !offline) return;
  w.showing_offline = offline;
  for (ViewObserver* observer : observers_) observer->offline_shown(w.row, offline);
  if (offline) return;
  // A document of the address itself (an error page of its server
  // included), or of another the user went to: nothing left to try again.
  KillTimer(w.hwnd, kAnswerTimer);
  KillTimer(w.hwnd, kRetryTimer);
  w.retry_pending = false;
  drop_offline(w);
  w.retry.reset();
}

void WebViewWindowHost::on_process_failed(Window& w, ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
  args->get_ProcessFailedKind(&kind);
  COREWEBVIEW2_PROCESS_FAILED_REASON reason = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
  if (const auto args2 = ComRef<ICoreWebView2ProcessFailedEventArgs>(args).query<ICoreWebView2ProcessFailedEventArgs2>(
          IID_ICoreWebView2ProcessFailedEventArgs2)) {
    args2->get_Reason(&reason);
  }
  const webview2::ProcessFailure failure = webview2::process_failure(static_cast<int>(kind), static_cast<int>(reason));
  // Read before the task is posted, because detach() there drops the view that knows the address.
  const std::string shown = source_of(w.view.get());
  log::warn("recovery", "in ", w.row.label, " ", failure.log, " on ", shown);
  if (failure.action == webview2::ProcessAction::Ignore) return;
  // Not inside the engine's own event: the hooks and the reload may take
  // their time.
  ui_.post([this, alive = std::weak_ptr<const void>(alive_), label = std::string(w.row.label), failure, shown] {
    if (alive.expired()) return;
    Window* found = find(label);
    if (!found) return;
    if (failure.action == webview2::ProcessAction::Recreate) {
      // The view is closed with the engine's browser process; so is the
      // environment, which is made again for the new view.
      detach(*found);
      Environment& environment = found->row.kind == WindowKind::BrowsingView ? *browsing_env_ : *local_;
      // start() returns early while env is set, so it is cleared first. make_view() then queues
      // the window and, for the browsing view, starts the new environment itself.
      environment.env = nullptr;
      if (&environment == local_.get()) {
        if (auto started = start(); !started) log::error("window", started.error());
      }
      make_view(*found);
    }
    // After a recreation the view is still on its way: a reload leaves its address in pending_uri,
    // and view_ready() loads it once the view exists.
    page_ended(*found, failure.end, shown);
  });
}

void WebViewWindowHost::page_ended(Window& w, PageEnd end, const std::string& shown) {
  const std::string label(w.row.label);
  if (const auto hook = crash_hooks_.find(label); hook != crash_hooks_.end()) hook->second();
  if (w.row.kind == WindowKind::BrowsingView) browsing_.crashed(shown);
  KillTimer(w.hwnd, kRetryTimer);
  w.retry_pending = false;
  KillTimer(w.hwnd, kAnswerTimer);
  const CrashPlan plan = plan_after_crash(w.row, end, shown, w.showing_offline, w.reload_target, settings_.operator_url,
                                          w.crashes, CrashBudget::Clock::now());
  w.reload_target = plan.reload_target;
  log::info("recovery", label, ": ", plan.text);
  if (plan.reload) {
    load(w, plan.reload_target);
    return;
  }
  if (plan.reload_target.empty()) return;
  // No reload by itself: the user is asked, after this event.
  const int choice = MessageBoxW(w.hwnd, to_wide(plan.text + "\n\nLoad the page again?").c_str(), L"OrvaneOS",
                                 MB_OKCANCEL | MB_ICONWARNING);
  // MessageBoxW runs its own message loop, in which the window may be closed or get another
  // target. So w is not used after it; the window is looked up again and its present target
  // loaded.
  if (choice == IDOK) {
    if (Window* found = find(label)) load(*found, found->reload_target);
  }
}

// ---- the window procedure -------------------------------------------------------

LRESULT CALLBACK WebViewWindowHost::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* host = reinterpret_cast<WebViewWindowHost*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (host) {
    for (auto& [label, w] : host->windows_) {
      if (w->hwnd == hwnd) return host->handle(*w, message, wparam, lparam);
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT WebViewWindowHost::handle(Window& w, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      // A minimized window has no client area, so the view keeps its last bounds instead of
      // shrinking to nothing.
      if (wparam != SIZE_MINIMIZED) fit_view(w);
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      // The engine does not notice that the parent moved, and places popups such as drop-down
      // lists by the position it last knew.
      if (w.controller) w.controller->NotifyParentWindowPositionChanged();
      break;
    case WM_GETMINMAXINFO: {
      // The row's minimum is an inner size in logical pixels, while Windows wants the outer size
      // in real pixels, so it is converted with the window's present dpi.
      const SIZE least = outer_size(w.row.min_width, w.row.min_height, GetDpiForWindow(w.hwnd));
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize = {least.cx, least.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      // The size the system suggests for the new monitor keeps the window's
      // logical size.
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(w.hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CLOSE: {
      // The routing decides; a window that may close is destroyed there.
      const std::string label(w.row.label);
      // The label is a copy because the window, and w with it, may be destroyed in this call.
      // Going on to DefWindowProcW would destroy the window whatever the routing said, hence the
      // return.
      request_close(label);
      return 0;
    }
    case WM_TIMER:
      if (wparam == kRetryTimer) {
        try_again(w, "after a pause");
        return 0;
      }
      if (wparam == kAnswerTimer) {
        KillTimer(w.hwnd, kAnswerTimer);
        // A WM_TIMER already in the queue can arrive after KillTimer, so the load may be over by
        // now.
        if (w.loading && w.view) {
          // Set before Stop(), which makes the load fail and leads to on_completed(), where the
          // flag is read.
          w.answer_late = true;
          log::warn("recovery", w.row.label, " had no answer within the time limit: the load is stopped");
          w.view->Stop();
        }
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(w.hwnd, message, wparam, lparam);
}

}  // namespace orv::win
