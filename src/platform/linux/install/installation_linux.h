// The install type of the running program on Linux and the installation of a
// Debian package update: the package's own helper, run as root through
// polkit's pkexec (directly when the program already runs as root).
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/installation.h"

namespace orv::posix {

inline constexpr std::string_view kPackageName = "orvaneos";
// The manifest's platform key of the Debian package artefact.
inline constexpr std::string_view kDebPlatform = "linux-x86_64-deb";

// True when dpkg-query -S output names package among the owners of
// executable: the running file is the one the package installed, not a copy
// of it elsewhere nor a build run from a user's folder.
bool owned_by_package(std::string_view dpkg_query_output, const std::filesystem::path& executable,
                      std::string_view package);

// The helper the package installs beside the executable:
// <prefix>/bin/orvaneos -> <prefix>/libexec/orvaneos/orvaneos-install-update.
std::filesystem::path update_helper_for(const std::filesystem::path& executable);

struct InstallationSetup {
  std::filesystem::path executable;  // the running program's file
  std::string package = std::string(kPackageName);
  std::filesystem::path dpkg_query = "/usr/bin/dpkg-query";
  std::filesystem::path pkexec = "/usr/bin/pkexec";
  std::filesystem::path temp_root{};  // where the download waits for the helper; empty: $XDG_RUNTIME_DIR or /tmp
  // Whether the program already runs as root (the helper is then started
  // directly); nothing: asks the system.
  std::optional<bool> already_root{};
};

class DebianInstallation : public Installation {
 public:
  explicit DebianInstallation(InstallationSetup setup) : setup_(std::move(setup)) {}

  // Asks dpkg who owns the executable, once, when first asked (not at start-up).
  bool packaged() const override;
  std::string package_platform() const override { return std::string(kDebPlatform); }
  Status install_package(std::string_view bytes, std::string_view signature) override;

 private:
  InstallationSetup setup_;
  mutable std::once_flag looked_up_;
  mutable bool packaged_ = false;
};

}  // namespace orv::posix
