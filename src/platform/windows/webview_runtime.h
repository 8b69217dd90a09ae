// The WebView2 runtime probe: the SDK's loader library is loaded from the
// program's own folder, by its full path (never through the DLL search
// path, which a planted file could answer), and asked which runtime the
// machine has. What that means is decided in app/web_runtime.h.
#pragma once

#include <filesystem>

#include "app/web_runtime.h"
#include "platform/windows/wide.h"

namespace orv::win {

inline constexpr wchar_t kWebViewLoaderFile[] = L"WebView2Loader.dll";

// The loader's two entry points, with the SDK's interfaces as opaque pointers:
// CreateCoreWebView2EnvironmentWithOptions(browserExecutableFolder,
// userDataFolder, ICoreWebView2EnvironmentOptions*,
// ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*).
using CreateWebViewEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                            void* environment_options, void* completed_handler);
// GetAvailableCoreWebView2BrowserVersionString(browserExecutableFolder,
// versionInfo); the string is freed with CoTaskMemFree.
using WebViewVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

// The loaded loader, kept for the web host: the library stays loaded as long
// as this lives.
class WebViewLoader {
 public:
  WebViewLoader() = default;
  ~WebViewLoader();
  WebViewLoader(WebViewLoader&& other) noexcept;
  WebViewLoader& operator=(WebViewLoader&& other) noexcept;
  WebViewLoader(const WebViewLoader&) = delete;
  WebViewLoader& operator=(const WebViewLoader&) = delete;

  explicit operator bool() const { return module_ != nullptr; }
  // Null unless the probe found both functions.
  CreateWebViewEnvironmentFn create_environment() const { return create_environment_; }

 private:
  friend struct WebRuntimeProbeResult probe_web_runtime(const std::filesystem::path& folder);
  HMODULE module_ = nullptr;
  CreateWebViewEnvironmentFn create_environment_ = nullptr;
};

struct WebRuntimeProbeResult {
  WebRuntimeProbe probe;
  WebViewLoader loader;
};

// Any thread; once at start-up. `folder` is the program's own.
WebRuntimeProbeResult probe_web_runtime(const std::filesystem::path& folder);

}  // namespace orv::win
