// The self-update through the real per-user installer under Wine: which copy
// is the installed one, a wrong signature that starts nothing, and a signed
// installer that waits for the running program, installs and starts the new
// version. The installer holds the installer tests' stand-in, which records
// each start in the file ORVANE_FIXTURE_MARKER names.
#include "platform/windows/installation_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "../../fixtures/minisign_tool.h"
#include "../support.h"
#include "core/files.h"
#include "core/os.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const wchar_t* const kTestUninstallKey = L"Software\\OrvaneOS tests\\Uninstall\\com.orvaneos.desktop";
const wchar_t* const kInstallerUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.orvaneos.desktop";

void set_install_location(const fs::path& folder) {
  HKEY key = nullptr;
  ASSERT_EQ(
      ::RegCreateKeyExW(HKEY_CURRENT_USER, kTestUninstallKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  const std::wstring value = folder.wstring();
  ::RegSetValueExW(key, L"InstallLocation", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
}

std::optional<std::wstring> registry_text(const wchar_t* key, const wchar_t* name) {
  wchar_t value[1024];
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}

TEST(WindowsInstallation, OnlyTheCopyTheInstallerRecordedIsPackaged) {
  test::TempDir dir;
  const fs::path installed = dir.path() / L"Programs" / L"OrvaneOS";
  fs::create_directories(installed);
  test::write_text(installed / L"orvaneos.exe", "MZ");
  test::write_text(dir.path() / L"orvaneos.exe", "MZ");
  set_install_location(installed);

  auto packaged = [&](const fs::path& exe, const wchar_t* key) {
    return win::WindowsInstallation({.executable = exe, .uninstall_key = key}).packaged();
  };
  EXPECT_TRUE(packaged(installed / L"orvaneos.exe", kTestUninstallKey));
  EXPECT_FALSE(packaged(dir.path() / L"orvaneos.exe", kTestUninstallKey)) << "a copy elsewhere";
  EXPECT_FALSE(packaged(installed / L"orvaneos.exe", L"Software\\OrvaneOS tests\\no such key"));
  EXPECT_FALSE(packaged({}, kTestUninstallKey));
  ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\OrvaneOS tests");
  EXPECT_EQ(win::WindowsInstallation({}).package_platform(), "windows-x86_64");
  EXPECT_TRUE(win::WindowsInstallation({}).installer_restarts_program());
}

// A process of the stand-in that runs until its stop file exists: the
// running program the installer has to wait for.
class RunningProgram {
 public:
  RunningProgram(const fs::path& exe, const fs::path& stop) : stop_(stop) {
    std::wstring line = L"\"" + exe.wstring() + L"\" --stay-until \"" + stop.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    EXPECT_TRUE(
        ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_))
        << ::GetLastError();
    ::CloseHandle(process_.hThread);
  }
  ~RunningProgram() {
    stop();
    ::WaitForSingleObject(process_.hProcess, 10000);
    ::CloseHandle(process_.hProcess);
  }
  unsigned long pid() const { return process_.dwProcessId; }
  void stop() {
    if (!fs::exists(stop_)) test::write_text(stop_, "stop");
  }

 private:
  fs::path stop_;
  PROCESS_INFORMATION process_{};
};

// Waits up to limit for the file to hold text.
bool wait_for_text(const fs::path& file, const std::string& text, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(file) && test::read_text(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

size_t update_folders(const fs::path& work) {
  size_t n = 0;
  std::error_code e;
  for (const auto& entry : fs::directory_iterator(work / L"updates", e)) n += entry.is_directory() ? 1 : 0;
  return n;
}

TEST(WindowsInstallation, ASignedInstallerWaitsForTheProgramInstallsAndStartsTheNewVersion) {
  test::TempDir dir;
  const fs::path keys = dir.path() / L"keys";
  const fs::path work = dir.path() / L"work";
  fs::create_directories(keys);
  fs::create_directories(work);
  const auto maker = test::MinisignKey::generate(keys);
  const std::string setup = test::read_text(files::path_from_utf8(ORVANE_NEXT_INSTALLER));
  ASSERT_GT(setup.size(), 10000u) << ORVANE_NEXT_INSTALLER;

  const fs::path marker = dir.path() / L"starts.txt";
  const test::EnvGuard marker_env("ORVANE_FIXTURE_MARKER", files::utf8_of(marker).c_str());
  RunningProgram running(files::path_from_utf8(ORVANE_CURRENT_PROGRAM), dir.path() / L"stop");
  ASSERT_TRUE(wait_for_text(marker, "started " ORVANE_CURRENT_VERSION, 30s));

  win::WindowsInstallation installation(
      {.executable = {}, .public_key = maker.public_key_base64(), .work_root = work, .wait_pid = running.pid()});

  // Bytes that are not what was signed, or a signature by another key, start nothing.
  const auto tampered = installation.install_package(setup + "x", test::base64(maker.sign(setup)));
  ASSERT_FALSE(tampered.ok());
  EXPECT_EQ(tampered.error(), "The installer was not started: signature verification failed");
  fs::create_directories(keys / L"stranger");
  const auto stranger = test::MinisignKey::generate(keys / L"stranger");
  const auto foreign = installation.install_package(setup, test::base64(stranger.sign(setup)));
  ASSERT_FALSE(foreign.ok());
  EXPECT_TRUE(foreign.error().starts_with("The installer was not started: signature was made with another key"))
      << foreign.error();
  EXPECT_EQ(update_folders(work), 0u) << "nothing is written before the signature holds";

  const auto started = installation.install_package(setup, test::base64(maker.sign(setup)));
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(update_folders(work), 1u);

  // The installer waits for the running program (/WAITPID): nothing new starts while it runs.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(test::read_text(marker).find("started " ORVANE_NEXT_VERSION), std::string::npos) << test::read_text(marker);
  running.stop();

  // Then it installs without asking anything (/PASSIVE) and starts the new version (/RESTART).
  ASSERT_TRUE(wait_for_text(marker, "started " ORVANE_NEXT_VERSION, 120s)) << test::read_text(marker);
  const std::string record = test::read_text(marker);
  EXPECT_LT(record.find("exiting " ORVANE_CURRENT_VERSION), record.find("started " ORVANE_NEXT_VERSION)) << record;
  EXPECT_EQ(registry_text(kInstallerUninstallKey, L"DisplayVersion"), L"" ORVANE_NEXT_VERSION);
  const auto location = registry_text(kInstallerUninstallKey, L"InstallLocation");
  ASSERT_TRUE(location);
  const fs::path program = fs::path(*location) / L"orvaneos.exe";
  EXPECT_TRUE(fs::exists(program));

  // The installed copy is the packaged one; a later update clears the earlier folder.
  EXPECT_TRUE(win::WindowsInstallation({.executable = program}).packaged());

  // Leave the prefix as it was: the uninstaller removes the program and its record.
  if (const auto quiet = registry_text(kInstallerUninstallKey, L"QuietUninstallString")) {
    std::wstring line = *quiet;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
      ::WaitForSingleObject(process.hProcess, 60000);
      ::CloseHandle(process.hThread);
      ::CloseHandle(process.hProcess);
    }
    for (int i = 0; i < 300 && registry_text(kInstallerUninstallKey, L"DisplayVersion"); ++i) {
      std::this_thread::sleep_for(100ms);
    }
  }
}

}  // namespace
}  // namespace orv
