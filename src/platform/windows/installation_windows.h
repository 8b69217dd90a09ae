// The install type of the running program on Windows and the installation of
// an update through the per-user installer (packaging/windows/installer.nsi).
// The copy the installer put in place is updated by a new installer, which
// waits for this process to end, replaces the files and starts the program
// again; any other copy is replaced file by file.
//
// In the Windows main, with the running program's file and the configured
// update key:
//
//   orv::win::WindowsInstallation installation({.executable = paths.executable,
//                                               .public_key = config.update_pubkey,
//                                               .work_root = orv::os::user_folders().data / config.app_id});
//   services.installation = &installation;
//
// install_update then quits the program once the installer has started
// (installer_restarts_program).
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/installation.h"
#include "platform/windows/wide.h"

namespace orv::win {

// The manifest's platform key of the installer.
inline constexpr std::string_view kInstallerPlatform = "windows-x86_64";

struct WindowsInstallationSetup {
  std::filesystem::path executable{};  // the running program's file
  std::string public_key{};            // the update key: base64 of a minisign public key file
  // The program's own folder of this machine (%LOCALAPPDATA%\<app id>); the
  // installer is written to a new private folder under its "updates".
  std::filesystem::path work_root{};
  // The installer's uninstall key (of HKEY_CURRENT_USER), whose
  // InstallLocation names the installed copy's folder.
  std::wstring uninstall_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.orvaneos.desktop";
  // The process the installer waits for; nothing: this one.
  std::optional<unsigned long> wait_pid{};
};

class WindowsInstallation : public Installation {
 public:
  explicit WindowsInstallation(WindowsInstallationSetup setup) : setup_(std::move(setup)) {}

  // Reads the installer's record once, when first asked.
  bool packaged() const override;
  std::string package_platform() const override { return std::string(kInstallerPlatform); }
  // Verifies the bytes again, writes them to a new private folder and starts
  // them with /PASSIVE /WAITPID=<pid> /RESTART outside any job of ours; does
  // not wait for the installer.
  Status install_package(std::string_view bytes, std::string_view signature) override;
  bool installer_restarts_program() const override { return true; }

 private:
  WindowsInstallationSetup setup_;
  mutable std::once_flag looked_up_;
  mutable bool packaged_ = false;
};

// The creation flags that start a process outside this one's job: none when
// this process is in no job, CREATE_BREAKAWAY_FROM_JOB when its job lets
// children break away, and nothing when it does not (the installer then
// lives in the job and ends with it).
std::optional<DWORD> breakaway_flags();

}  // namespace orv::win
