// The program's resources, read back from a program linked with them as
// orvaneos.exe is: the manifest, the icon under its id, the version.
#include "resources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/wide.h"

namespace orv::win {
namespace {

std::wstring own_file() {
  std::wstring buffer(32768, L'\0');
  buffer.resize(::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
  return buffer;
}

std::string resource_text(LPCWSTR name, LPCWSTR type) {
  HRSRC found = ::FindResourceW(nullptr, name, type);
  if (!found) return {};
  HGLOBAL loaded = ::LoadResource(nullptr, found);
  const void* data = loaded ? ::LockResource(loaded) : nullptr;
  return data ? std::string(static_cast<const char*>(data), ::SizeofResource(nullptr, found)) : std::string();
}

TEST(ProgramResources, TheManifestAsksForWhatTheProgramNeeds) {
  const std::string manifest = resource_text(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_FALSE(manifest.empty()) << "no manifest resource 1";
  for (const char* wanted : {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                             "PerMonitorV2, PerMonitor</dpiAwareness>",
                             ">true/pm</dpiAware>", "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                             ">true</longPathAware>", ">UTF-8</activeCodePage>",
                             "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>", "level=\"asInvoker\""}) {
    EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted;
  }
}

TEST(ProgramResources, TheManifestIsInForce) {
  // The UTF-8 code page and per-monitor DPI are what the system applied from
  // it. (Wine 8 gives version 1 of per-monitor awareness for "PerMonitorV2,
  // PerMonitor"; Windows 10 1703 and later give version 2.)
  EXPECT_EQ(::GetACP(), 65001u);
  EXPECT_EQ(::GetAwarenessFromDpiAwarenessContext(::GetThreadDpiAwarenessContext()), DPI_AWARENESS_PER_MONITOR_AWARE);
}

TEST(ProgramResources, TheIconLoadsByItsIdInEverySizeTheShellAsks) {
  ASSERT_NE(::FindResourceW(nullptr, MAKEINTRESOURCEW(ORVANE_ICON_ID), MAKEINTRESOURCEW(14)), nullptr)  // RT_GROUP_ICON
      << "no icon group " << ORVANE_ICON_ID;
  for (const int size : {16, 32, 48, 256}) {
    HANDLE icon = ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(ORVANE_ICON_ID), IMAGE_ICON, size, size,
                               LR_DEFAULTCOLOR);
    EXPECT_NE(icon, nullptr) << size;
    if (icon) ::DestroyIcon(static_cast<HICON>(icon));
  }
}

TEST(ProgramResources, TheVersionInformationNamesTheProductAndItsVersion) {
  const std::wstring file = own_file();
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(file.c_str(), 0, size, info.data()));

  auto text = [&](const wchar_t* key) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
    if (!::VerQueryValueW(info.data(), path.c_str(), &value, &length) || !value) return std::string();
    return to_utf8(static_cast<const wchar_t*>(value));
  };
  EXPECT_EQ(text(L"ProductName"), ORVANE_TEST_PRODUCT);
  EXPECT_EQ(text(L"ProductVersion"), ORVANE_TEST_VERSION);
  EXPECT_EQ(text(L"FileVersion"), ORVANE_TEST_VERSION);
  EXPECT_EQ(text(L"OriginalFilename"), "orvaneos.exe");

  void* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", &fixed, &length));
  const auto* numbers = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  const std::string version = std::to_string(HIWORD(numbers->dwProductVersionMS)) + "." +
                              std::to_string(LOWORD(numbers->dwProductVersionMS)) + "." +
                              std::to_string(HIWORD(numbers->dwProductVersionLS));
  EXPECT_EQ(std::string(ORVANE_TEST_VERSION).rfind(version, 0), 0u) << version;
  EXPECT_EQ(numbers->dwFileType, static_cast<DWORD>(VFT_APP));
}

}  // namespace
}  // namespace orv::win
