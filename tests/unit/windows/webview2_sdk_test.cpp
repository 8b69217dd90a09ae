// The WebView2 SDK as the Windows build has it: WebView2.h compiles with our
// warnings (through orvane_webview2), and the WebView2Loader.dll copied beside
// this program is the pinned SDK's, loads, and answers. Wine has no WebView2
// Runtime, so there the loader must say so rather than pretend.
#include <WebView2.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "platform/windows/wide.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

fs::path module_folder() {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, n)).parent_path();
}

bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// The "a.b.c.d" of a file's version resource; empty when it has none.
std::string file_version(const fs::path& file) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return {};
  std::string data(size, '\0');
  if (!::GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return {};
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || length < sizeof *info) {
    return {};
  }
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

// The loader beside the program, loaded from there and nowhere else.
class WebView2Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = module_folder() / L"WebView2Loader.dll";
    ASSERT_TRUE(fs::is_regular_file(path_)) << "no " << win::to_utf8(path_.native());
    module_ = ::LoadLibraryExW(path_.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(module_, nullptr) << "LoadLibraryExW: error " << ::GetLastError();
  }
  void TearDown() override {
    if (module_) ::FreeLibrary(module_);
  }

  // The export, typed as WebView2.h declares it.
  template <typename F>
  F* exported(const char* name) {
    return reinterpret_cast<F*>(reinterpret_cast<void*>(::GetProcAddress(module_, name)));
  }

  fs::path path_;
  HMODULE module_ = nullptr;
};

TEST_F(WebView2Loader, IsThePinnedSdksAndExportsTheEntryPoints) {
  EXPECT_EQ(file_version(path_), ORVANE_WEBVIEW2_VERSION);
  EXPECT_NE(exported<decltype(CreateCoreWebView2EnvironmentWithOptions)>("CreateCoreWebView2EnvironmentWithOptions"),
            nullptr);
  EXPECT_NE(
      exported<decltype(GetAvailableCoreWebView2BrowserVersionString)>("GetAvailableCoreWebView2BrowserVersionString"),
      nullptr);
  EXPECT_EQ(::GetProcAddress(module_, "NoSuchEntryPoint"), nullptr);
}

// With a runtime installed (Windows) the version is "a.b.c.d"; without one
// (Wine) the call fails with the file-not-found error and hands out no
// version.
TEST_F(WebView2Loader, ReportsTheInstalledRuntimeOrItsAbsence) {
  auto* available =
      exported<decltype(GetAvailableCoreWebView2BrowserVersionString)>("GetAvailableCoreWebView2BrowserVersionString");
  ASSERT_NE(available, nullptr);
  LPWSTR version = nullptr;
  const HRESULT hr = available(nullptr, &version);
  const std::string text = version ? win::to_utf8(version) : "";
  if (version) ::CoTaskMemFree(version);
  std::printf("GetAvailableCoreWebView2BrowserVersionString: %s, version %s\n", hresult_text(hr).c_str(),
              version ? ("\"" + text + "\"").c_str() : "null");

  if (under_wine()) {
    EXPECT_EQ(hresult_text(hr), hresult_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
    EXPECT_EQ(version, nullptr) << text;
  } else if (SUCCEEDED(hr) && version) {
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d+\.\d+\.\d+\.\d+( .*)?)"))) << text;
  }
}

// The completion handler of the environment's creation: counts its calls and
// keeps the result.
class CreatedHandler final : public ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) ||
        IsEqualIID(riid, IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)) {
      *out = static_cast<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(::InterlockedDecrement(&refs_)); }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) override {
    ++calls;
    this->result = result;
    got_environment = environment != nullptr;
    return S_OK;
  }

  int calls = 0;
  HRESULT result = S_OK;
  bool got_environment = false;

 private:
  LONG refs_ = 1;
};

// Without a runtime the environment cannot be made: under Wine the loader
// says so at once, with the file-not-found error, and never calls the
// handler. (Were it to answer through the handler instead, the handler must
// get an error and no environment, once.)
TEST_F(WebView2Loader, RefusesAnEnvironmentWithoutARuntime) {
  if (!under_wine()) GTEST_SKIP() << "a runtime may be installed here";
  ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  auto* create =
      exported<decltype(CreateCoreWebView2EnvironmentWithOptions)>("CreateCoreWebView2EnvironmentWithOptions");
  ASSERT_NE(create, nullptr);
  const fs::path data = fs::temp_directory_path() / (L"orvane webview2 " + std::to_wstring(::GetCurrentProcessId()));
  CreatedHandler handler;
  const HRESULT hr = create(nullptr, data.c_str(), nullptr, &handler);
  // A handler called later comes through the thread's messages.
  MSG msg;
  const ULONGLONG until = ::GetTickCount64() + 2000;
  while (SUCCEEDED(hr) && handler.calls == 0 && ::GetTickCount64() < until) {
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    ::Sleep(10);
  }
  std::printf("CreateCoreWebView2EnvironmentWithOptions: %s; handler called %d times (%s)\n", hresult_text(hr).c_str(),
              handler.calls, hresult_text(handler.result).c_str());
  if (FAILED(hr)) {
    EXPECT_EQ(hresult_text(hr), hresult_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
    EXPECT_EQ(handler.calls, 0);
  } else {
    EXPECT_EQ(handler.calls, 1);
    EXPECT_TRUE(FAILED(handler.result)) << hresult_text(handler.result);
  }
  EXPECT_FALSE(handler.got_environment);
  std::error_code ignored;
  fs::remove_all(data, ignored);
  ::CoUninitialize();
}

}  // namespace
}  // namespace orv
