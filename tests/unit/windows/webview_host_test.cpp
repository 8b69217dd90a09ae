// What of the Windows web views runs without the engine's runtime (which no
// machine of ours has): our COM objects as the engine would use them, and
// the host's own windows, sizes and close routing before any view exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "../support.h"
#include "platform/windows/web/com_handler.h"
#include "platform/windows/web/environment_options.h"
#include "platform/windows/web/window_host_win.h"

namespace orv::resources {
std::string_view main_frame_only_js();
}

namespace orv::win {
namespace {

// The engine runs document-created scripts in every frame: the wrapper the
// page script goes in must keep it out of them.
TEST(PageScriptWrapper, KeepsTheScriptToTheMainFrame) {
  const std::string wrapped = webview2::main_frame_script(resources::main_frame_only_js(), "window.__run();");
  EXPECT_NE(wrapped, "window.__run();");
  const size_t guard = wrapped.find("if (window !== window.top) return;");
  ASSERT_NE(guard, std::string::npos);
  EXPECT_LT(guard, wrapped.find("window.__run();"));
}

TEST(ComHandler, CountsReferencesAndForwardsInvoke) {
  auto token = std::make_shared<int>(0);
  HRESULT seen_result = S_OK;
  std::wstring seen_text;
  auto handler = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
      IID_ICoreWebView2ExecuteScriptCompletedHandler, [token, &seen_result, &seen_text](HRESULT hr, LPCWSTR text) {
        seen_result = hr;
        seen_text = text ? text : L"";
        return S_FALSE;
      });
  EXPECT_EQ(token.use_count(), 2);
  EXPECT_EQ(handler->Invoke(E_ABORT, L"\"done\""), S_FALSE);
  EXPECT_EQ(seen_result, E_ABORT);
  EXPECT_EQ(seen_text, L"\"done\"");

  IUnknown* unknown = nullptr;
  ASSERT_EQ(handler->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  ICoreWebView2ExecuteScriptCompletedHandler* same = nullptr;
  ASSERT_EQ(handler->QueryInterface(IID_ICoreWebView2ExecuteScriptCompletedHandler, reinterpret_cast<void**>(&same)),
            S_OK);
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(handler->QueryInterface(IID_ICoreWebView2NavigationCompletedEventHandler, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(unknown->Release(), 2u);
  EXPECT_EQ(same->Release(), 1u);
  handler = nullptr;  // the last reference: the object and its function go
  EXPECT_EQ(token.use_count(), 1);
}

TEST(EnvironmentOptions, CarryTheLocalSchemeAsRegistered) {
  const auto options = make_environment_options({webview2::local_scheme_registration()});
  LPWSTR version = nullptr;
  ASSERT_EQ(options->get_TargetCompatibleBrowserVersion(&version), S_OK);
  EXPECT_FALSE(take_text(version).empty());
  BOOL sign_on = TRUE;
  options->get_AllowSingleSignOnUsingOSPrimaryAccount(&sign_on);
  EXPECT_FALSE(sign_on);

  const auto schemes = options.query<ICoreWebView2EnvironmentOptions4>(IID_ICoreWebView2EnvironmentOptions4);
  ASSERT_TRUE(schemes);
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** list = nullptr;
  ASSERT_EQ(schemes->GetCustomSchemeRegistrations(&count, &list), S_OK);
  ASSERT_EQ(count, 1u);
  const auto scheme = ComRef<ICoreWebView2CustomSchemeRegistration>::adopt(list[0]);
  CoTaskMemFree(list);
  LPWSTR name = nullptr;
  scheme->get_SchemeName(&name);
  EXPECT_EQ(take_text(name), "orvaneos");
  BOOL secure = FALSE, authority = FALSE;
  scheme->get_TreatAsSecure(&secure);
  scheme->get_HasAuthorityComponent(&authority);
  EXPECT_TRUE(secure);
  EXPECT_TRUE(authority);
  UINT32 origins = 0;
  LPWSTR* allowed = nullptr;
  ASSERT_EQ(scheme->GetAllowedOrigins(&origins, &allowed), S_OK);
  ASSERT_EQ(origins, 1u);
  EXPECT_EQ(take_text(allowed[0]), "orvaneos://localhost");
  CoTaskMemFree(allowed);

  // The browsing view's options register nothing.
  const auto bare =
      make_environment_options({}).query<ICoreWebView2EnvironmentOptions4>(IID_ICoreWebView2EnvironmentOptions4);
  ASSERT_TRUE(bare);
  ASSERT_EQ(bare->GetCustomSchemeRegistrations(&count, &list), S_OK);
  EXPECT_EQ(count, 0u);
  // Interfaces of later SDKs are not claimed.
  EXPECT_FALSE(options.query<ICoreWebView2EnvironmentOptions5>(IID_ICoreWebView2EnvironmentOptions5));
}

// The engine's loader as a machine without the runtime has it: it takes the
// call and never answers, or refuses it.
int g_environments_asked = 0;
HRESULT STDAPICALLTYPE silent_loader(PCWSTR, PCWSTR folder, void* options, void*) {
  ++g_environments_asked;
  return folder && options ? S_OK : E_INVALIDARG;
}
HRESULT STDAPICALLTYPE missing_runtime(PCWSTR, PCWSTR, void*, void*) {
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

class HostWithoutEngine : public ::testing::Test {
 protected:
  WebViewHostSettings settings(CreateEnvironment loader) {
    WebViewHostSettings s;
    s.operator_url = "https://app.example.com/";
    s.web_data_dir = std::filesystem::temp_directory_path() / L"orvane-webview-host-test";
    s.create_environment = loader;
    return s;
  }
  test::FakeUi ui_;
  BrowsingView browsing_{ui_};
};

// Lets the window system take what was asked of it (Wine's X11 driver maps
// and configures windows asynchronously): the messages of this thread for
// a moment.
void settle() {
  const DWORD until = GetTickCount() + 300;
  MSG msg;
  while (static_cast<LONG>(until - GetTickCount()) > 0) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
}

std::pair<LONG, LONG> outer_of(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  return {r.right - r.left, r.bottom - r.top};
}

// The frame a window of ours has around its client area at `dpi`.
RECT frame(UINT dpi) {
  RECT r{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&r, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  return r;
}

SIZE client_of_outer(LONG width, LONG height, UINT dpi) {
  const RECT f = frame(dpi);
  return {width - (f.right - f.left), height - (f.bottom - f.top)};
}

// What a window of `row` measures on the monitor of `hwnd`: its table size
// in logical pixels, within the monitor's work area, never under its
// minimum size (a test display may be smaller than the window's minimum).
std::pair<LONG, LONG> expected_outer(const WindowRow& row, HWND hwnd) {
  const UINT dpi = GetDpiForWindow(hwnd);
  const RECT f = frame(dpi);
  const auto outer = [&](int logical, LONG border) { return MulDiv(logical, static_cast<int>(dpi), 96) + border; };
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& work = monitor.rcWork;
  const LONG fw = f.right - f.left, fh = f.bottom - f.top;
  return {std::max<LONG>(outer(row.min_width, fw), std::min<LONG>(outer(row.width, fw), work.right - work.left)),
          std::max<LONG>(outer(row.min_height, fh), std::min<LONG>(outer(row.height, fh), work.bottom - work.top))};
}

TEST_F(HostWithoutEngine, AStartThatCannotBeMadeSaysSo) {
  WebViewWindowHost no_loader(settings(nullptr), browsing_, {}, ui_);
  const auto missing = no_loader.start();
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("loader"), std::string::npos);

  WebViewWindowHost no_runtime(settings(missing_runtime), browsing_, {}, ui_);
  const auto refused = no_runtime.start();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("WebView2 Runtime"), std::string::npos) << refused.error();
}

TEST_F(HostWithoutEngine, WindowsOfTheTableWithTheirSizesAndCloseRouting) {
  g_environments_asked = 0;
  WebViewWindowHost host(settings(silent_loader), browsing_, {}, ui_);
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(host.start());  // once only
  EXPECT_EQ(g_environments_asked, 1);
  bool terminal_closed = false;
  host.close_routing().add_hook(std::string(kTerminalLabel), [&] { terminal_closed = true; });

  host.create_operator_app();
  const HWND main = host.hwnd(kMainLabel);
  ASSERT_TRUE(main);
  settle();
  wchar_t title[64] = {};
  GetWindowTextW(main, title, 64);
  EXPECT_STREQ(title, L"OrvaneOS");
  const UINT dpi = GetDpiForWindow(main);
  EXPECT_EQ(outer_of(main), expected_outer(*window_row(kMainLabel), main));
  MINMAXINFO limits{};
  SendMessageW(main, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  const SIZE client_least = client_of_outer(limits.ptMinTrackSize.x, limits.ptMinTrackSize.y, dpi);
  EXPECT_EQ(client_least.cx, MulDiv(900, static_cast<int>(dpi), 96));
  EXPECT_EQ(client_least.cy, MulDiv(600, static_cast<int>(dpi), 96));
  EXPECT_TRUE(host.is_visible(kMainLabel));
  // Without a view, nothing can run in it yet.
  EXPECT_FALSE(host.eval(kMainLabel, "1"));
  EXPECT_FALSE(host.eval(kBrainLabel, "1"));

  // The user closing `main` hides it: it lives as long as the program.
  SendMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_TRUE(host.exists(kMainLabel));
  EXPECT_FALSE(host.is_visible(kMainLabel));

  host.open_local(kTerminalLabel);
  const HWND terminal = host.hwnd(kTerminalLabel);
  ASSERT_TRUE(terminal);
  settle();
  EXPECT_EQ(outer_of(terminal), expected_outer(*window_row(kTerminalLabel), terminal));
  host.open_local(kTerminalLabel);  // shown again, not made twice
  EXPECT_EQ(host.hwnd(kTerminalLabel), terminal);
  SendMessageW(terminal, WM_CLOSE, 0, 0);
  EXPECT_TRUE(terminal_closed);
  EXPECT_FALSE(host.exists(kTerminalLabel));
  EXPECT_FALSE(IsWindow(terminal));

  // Not a local page: nothing is made.
  host.open_local(kBrowserViewLabel);
  EXPECT_FALSE(host.exists(kBrowserViewLabel));
}

TEST_F(HostWithoutEngine, FullScreenAndBack) {
  WebViewWindowHost host(settings(silent_loader), browsing_, {}, ui_);
  host.open_local(kBrainLabel);
  const HWND brain = host.hwnd(kBrainLabel);
  ASSERT_TRUE(brain);
  settle();
  RECT before;
  GetWindowRect(brain, &before);
  host.set_fullscreen(kBrainLabel, true);
  settle();
  EXPECT_TRUE(host.is_fullscreen(kBrainLabel));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(brain, MONITOR_DEFAULTTONEAREST), &monitor);
  RECT full;
  GetWindowRect(brain, &full);
  EXPECT_TRUE(EqualRect(&full, &monitor.rcMonitor));
  EXPECT_FALSE(GetWindowLongPtrW(brain, GWL_STYLE) & WS_CAPTION);
  host.set_fullscreen(kBrainLabel, false);
  settle();
  EXPECT_FALSE(host.is_fullscreen(kBrainLabel));
  RECT after;
  GetWindowRect(brain, &after);
  EXPECT_TRUE(EqualRect(&after, &before));
  EXPECT_TRUE(GetWindowLongPtrW(brain, GWL_STYLE) & WS_CAPTION);
}

}  // namespace
}  // namespace orv::win
