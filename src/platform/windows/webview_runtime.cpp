#include "platform/windows/webview_runtime.h"

#include <objbase.h>

#include <utility>

#include "core/os_error.h"

namespace orv::win {

WebViewLoader::~WebViewLoader() {
  if (module_) ::FreeLibrary(module_);
}

WebViewLoader::WebViewLoader(WebViewLoader&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)),
      create_environment_(std::exchange(other.create_environment_, nullptr)) {}

WebViewLoader& WebViewLoader::operator=(WebViewLoader&& other) noexcept {
  if (this != &other) {
    if (module_) ::FreeLibrary(module_);
    module_ = std::exchange(other.module_, nullptr);
    create_environment_ = std::exchange(other.create_environment_, nullptr);
  }
  return *this;
}

WebRuntimeProbeResult probe_web_runtime(const std::filesystem::path& folder) {
  WebRuntimeProbeResult result;
  WebRuntimeProbe& probe = result.probe;
  const std::filesystem::path file = folder / kWebViewLoaderFile;
  probe.subject = file.string();  // wide path to UTF-8
  if (!folder.is_absolute()) {
    // Never a bare name: that would be looked up along the search path.
    probe.step = WebRuntimeProbe::Step::LoaderUnloadable;
    probe.error_text = "the program's own folder is not known";
    return result;
  }

  // The loader's own dependencies come from the system folder alone; its
  // folder is searched for them as well only because it is ours.
  HMODULE module =
      ::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) {
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    const bool missing = attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY);
    probe.step = missing ? WebRuntimeProbe::Step::LoaderMissing : WebRuntimeProbe::Step::LoaderUnloadable;
    probe.error_text = os_error_text(static_cast<int>(error));
    return result;
  }
  result.loader.module_ = module;

  // GetProcAddress gives a FARPROC; the cast through void* names the types
  // the SDK declares.
  const auto version_query = reinterpret_cast<WebViewVersionFn>(
      reinterpret_cast<void*>(::GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  if (!version_query) {
    probe.step = WebRuntimeProbe::Step::FunctionMissing;
    probe.subject = "GetAvailableCoreWebView2BrowserVersionString";
    return result;
  }
  const auto create = reinterpret_cast<CreateWebViewEnvironmentFn>(
      reinterpret_cast<void*>(::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) {
    probe.step = WebRuntimeProbe::Step::FunctionMissing;
    probe.subject = "CreateCoreWebView2EnvironmentWithOptions";
    return result;
  }

  LPWSTR version = nullptr;
  const HRESULT hr = version_query(nullptr, &version);
  if (FAILED(hr)) {
    probe.step = WebRuntimeProbe::Step::QueryFailed;
    probe.code = static_cast<uint32_t>(hr);
    // Codes the system has no text for are shown by their number alone.
    if (std::string text = os_error_text(static_cast<int>(hr)); text.rfind("Unknown error", 0) != 0) {
      probe.error_text = std::move(text);
    }
  } else {
    probe.step = WebRuntimeProbe::Step::Found;
    if (version) probe.version = to_utf8(version);
    result.loader.create_environment_ = create;
  }
  if (version) ::CoTaskMemFree(version);
  return result;
}

}  // namespace orv::win
