// The web runtime's probe against loader stand-ins (fake_webview_loader.c)
// in a folder of the test's own: the file loaded by its full path, its
// functions looked up, the version query's answer taken as it comes.
#include "platform/windows/webview_runtime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orv::win {
namespace {

namespace fs = std::filesystem;
using Step = WebRuntimeProbe::Step;

// The stand-ins are built beside this test's program.
fs::path beside_test(const wchar_t* name) {
  // GetModuleFileNameW returns the number of characters copied without the terminator, so the
  // string is built from exactly that many.
  wchar_t self[32768];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, 32768);
  return fs::path(std::wstring(self, n)).parent_path() / name;
}

class WebViewProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(::GetTempPathW(MAX_PATH + 1, temp), 0u);
    // The process id keeps runs going on at the same time out of each other's folder. The accented
    // letters make the probe cope with a path outside ASCII.
    folder_ = fs::path(temp) / (L"orvane-probe-" + std::to_wstring(::GetCurrentProcessId()) + L"-\u00e9t\u00e9");
    // A folder left by an earlier process with the same id would bring its old loader into this
    // test.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(L"ORVANE_FAKE_LOADER", nullptr);
    // With the error code remove_all does not throw, so a file that cannot be deleted fails no
    // test.
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  void place(const wchar_t* stand_in) {
    fs::copy_file(beside_test(stand_in), folder_ / kWebViewLoaderFile, fs::copy_options::overwrite_existing);
  }
  std::string loader_path() const { return (folder_ / kWebViewLoaderFile).string(); }

  fs::path folder_;
};

TEST_F(WebViewProbe, NoLoaderInTheFolderIsMissingEvenWhenTheSearchPathHasOne) {
  // A loader where the DLL search looks (the program's folder, here the
  // test's) is never taken for the one the folder lacks.
  ASSERT_TRUE(fs::exists(beside_test(L"WebView2Loader.dll")));
  const WebRuntimeProbeResult result = probe_web_runtime(folder_);
  EXPECT_EQ(result.probe.step, Step::LoaderMissing);
  EXPECT_EQ(result.probe.subject, loader_path());
  EXPECT_FALSE(result.loader);
}

TEST_F(WebViewProbe, AFileThatIsNoLibraryIsUnloadableWithTheSystemsText) {
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // probe opens the file.
  std::ofstream(folder_ / kWebViewLoaderFile) << "not a library";
  const WebRuntimeProbeResult result = probe_web_runtime(folder_);
  EXPECT_EQ(result.probe.step, Step::LoaderUnloadable);
  EXPECT_EQ(result.probe.subject, loader_path());
  // Only the presence of the text is checked, since its wording depends on the system's language.
  EXPECT_FALSE(result.probe.error_text.empty());
  EXPECT_FALSE(result.loader);
}

TEST_F(WebViewProbe, AFolderThatIsNotAbsoluteIsNeverSearched) {
  // An empty path is not absolute. The step expected is LoaderUnloadable, not the LoaderMissing
  // that a full path without the file gives.
  const WebRuntimeProbeResult result = probe_web_runtime(fs::path());
  EXPECT_EQ(result.probe.step, Step::LoaderUnloadable);
  EXPECT_FALSE(result.loader);
}

TEST_F(WebViewProbe, ALoaderWithoutTheEnvironmentFunctionIsTold) {
  place(L"fake_webview_loader_partial.dll");
  ::SetEnvironmentVariableW(L"ORVANE_FAKE_LOADER", L"version:131.0.2903.40");
  const WebRuntimeProbeResult result = probe_web_runtime(folder_);
  EXPECT_EQ(result.probe.step, Step::FunctionMissing);
  EXPECT_EQ(result.probe.subject, "CreateCoreWebView2EnvironmentWithOptions");
  EXPECT_FALSE(result.loader.create_environment());
}

TEST_F(WebViewProbe, TheVersionQuerysAnswerIsTakenAsItComes) {
  place(L"fake_webview_loader.dll");
  struct Case {
    const wchar_t* setting;
    Step step;
    uint32_t code;
    std::optional<std::string> version;
  };
  // An answer of "none" still counts as Found, only without a version. A failing code comes back
  // bit for bit: "hr:80070002" must give 0x80070002.
  const Case cases[] = {
      {L"version:131.0.2903.40", Step::Found, 0, "131.0.2903.40"},
      {L"version:132.0.2957.11 beta", Step::Found, 0, "132.0.2957.11 beta"},
      {L"none", Step::Found, 0, std::nullopt},
      {L"hr:80070002", Step::QueryFailed, 0x80070002, std::nullopt},
      {L"hr:80004005", Step::QueryFailed, 0x80004005, std::nullopt},
  };
  // The loader is copied once; only the variable changes between passes, and each result is gone
  // before the next probe.
  for (const Case& c : cases) {
    ::SetEnvironmentVariableW(L"ORVANE_FAKE_LOADER", c.setting);
    const WebRuntimeProbeResult result = probe_web_runtime(folder_);
    const std::string name = to_utf8(c.setting);
    EXPECT_EQ(result.probe.step, c.step) << name;
    EXPECT_EQ(result.probe.code, c.code) << name;
    EXPECT_EQ(result.probe.version, c.version) << name;
    // The environment function is handed on only with a runtime to make it.
    EXPECT_EQ(result.loader.create_environment() != nullptr, c.step == Step::Found) << name;
    if (c.step == Step::QueryFailed) {
      EXPECT_FALSE(result.probe.error_text.empty()) << name;
    }
  }
}

TEST_F(WebViewProbe, TheLoaderStaysLoadedWhileItsOwnerLives) {
  place(L"fake_webview_loader.dll");
  ::SetEnvironmentVariableW(L"ORVANE_FAKE_LOADER", L"version:131.0.2903.40");
  const fs::path path = folder_ / kWebViewLoaderFile;
  {
    // Declared outside the inner block, so it outlives the result it is moved from.
    WebViewLoader kept;
    {
      WebRuntimeProbeResult result = probe_web_runtime(folder_);
      ASSERT_TRUE(result.loader.create_environment());
      kept = std::move(result.loader);
    }
    // GetModuleHandleW finds a module without adding a reference, so the check itself does not
    // keep the loader in memory. The full path rules out another module of the same file name.
    EXPECT_NE(::GetModuleHandleW(path.c_str()), nullptr);
    // The call must run code inside the module, which shows that the pointer is still good after
    // the result is gone.
    EXPECT_EQ(kept.create_environment()(nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
  }
  // With the owner gone no reference may be left, so one leaked by the probe would show here.
  EXPECT_EQ(::GetModuleHandleW(path.c_str()), nullptr);
}

}  // namespace
}  // namespace orv::win
