// Self-update: ask the update server for a newer version, download it, prove
// the maker signed it, put it in place of the running executable and restart.
// Worker threads only (every step waits on the network or the disk).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "lib/app_config.h"
#include "lib/app_control.h"
#include "lib/command.h"
#include "lib/installation.h"
#include "update/manifest.h"

namespace orv::update {

// The most the manifest and the download may bring. A manifest is a few
// kilobytes with its notes; the program is a few megabytes. The download is
// held in memory whole until it is verified and installed, so its bound is
// also the memory an update may take (about twice that while a download of
// no announced length grows).
inline constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxDownloadBytes = std::size_t{64} << 20;

struct Limits {
  std::chrono::milliseconds manifest{std::chrono::seconds(60)};  // whole manifest exchange
  std::chrono::milliseconds download{std::chrono::minutes(30)};  // whole download
  std::size_t manifest_bytes = kMaxManifestBytes;
  std::size_t download_bytes = kMaxDownloadBytes;
};

// Plain http is accepted only for loopback hosts, and only in development and
// test builds; release builds fetch the manifest and the download over https.
bool loopback_http_allowed();

// The manifest when it offers a version greater than the running one, nothing
// when it does not (no downgrades), or the error text for the page.
Result<std::optional<UpdateManifest>> check(const AppConfig& config, const Limits& limits = {});

// The whole download, or why it failed: a transfer failure, an error status
// or a download past its bound (the transfer stops there).
Result<std::string> download(const UpdateManifest& manifest, const Limits& limits = {});

// Writes bytes to a new file beside target, flushes it to disk, makes it
// executable and renames it over target in one step. On failure target is left
// as it was and the new file is removed.
Status install_executable(std::string_view bytes, const std::filesystem::path& target);

// check_update's answer: null or the update record.
CommandResult check_update_answer(const AppConfig& config, const Limits& limits = {});

// install_update with the file to replace given: checks, downloads, verifies,
// installs over target and asks the shell to restart (NoAnswer on success).
CommandResult install_update_over(const std::filesystem::path& target, const AppConfig& config, AppControl* app,
                                  const Limits& limits = {});

// install_update for a copy a system package installed: checks the manifest's
// entry for the package artefact, downloads and verifies it, has the system
// install it and asks the shell to restart into the installed executable, or
// to quit when the installer starts the new version itself (NoAnswer on
// success).
CommandResult install_update_packaged(Installation& installation, const AppConfig& config, AppControl* app,
                                      const Limits& limits = {});

}  // namespace orv::update
