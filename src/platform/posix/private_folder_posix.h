// A new folder only its owner may enter (mkdtemp, mode 0700), removed with
// everything in it when the object ends: where an update package waits.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/os_error.h"

namespace orv::posix {

class PrivateFolder {
 public:
  // Makes parent/<prefix>XXXXXX; made() says whether it was made, error()
  // why not (the operating system's text).
  PrivateFolder(const std::filesystem::path& parent, std::string_view prefix) {
    std::string name = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(name.data()) != nullptr) {
      path_ = std::move(name);
    } else {
      error_ = os_error_text();
    }
  }
  ~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  bool made() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path path_;
  std::string error_;
};

}  // namespace orv::posix
