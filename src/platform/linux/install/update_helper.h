// The privileged step of updating a packaged copy, run as root by
// orvaneos-install-update (started through pkexec). The package it is handed
// lies where the user, and so any program of the user's, can still change it:
// it installs only a private copy whose signature it has checked itself.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv::posix {

struct HelperSettings {
  std::string public_key;         // base64 of the maker's minisign public key file (built in)
  std::string package_name;       // the only package it installs
  std::string installed_version;  // the package must be newer than this
  std::filesystem::path work_root = "/var/cache/orvaneos";
  std::filesystem::path dpkg_deb = "/usr/bin/dpkg-deb";
  std::filesystem::path apt_get = "/usr/bin/apt-get";
  // For tests: called once the private copy exists, before it is checked.
  std::function<void(const std::filesystem::path& copy)> after_copy{};
};

// Copies source into a new folder under work_root that only its owner may
// enter, checks the copy's signature (signature: base64 of its minisign
// signature file) with the built-in key, checks that the copy is
// package_name at a version greater than installed_version, installs it with
// apt-get and removes the copy. The error text says what was refused and why;
// nothing is installed then.
Status install_signed_package(const HelperSettings& settings, const std::filesystem::path& source,
                              std::string_view signature);

}  // namespace orv::posix
