#include "platform/linux/install/executable_linux.h"

#include <string_view>
#include <system_error>

namespace orv::posix {

std::filesystem::path executable_from_link(std::string link) {
  // Once an update has been renamed over the running file, the link names the
  // old, unlinked file; the place to install to is still the path itself.
  constexpr std::string_view kDeleted = " (deleted)";
  if (link.ends_with(kDeleted)) link.resize(link.size() - kDeleted.size());
  return link;
}

Result<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"Couldn't find the running program's file: " + ec.message()};
  return executable_from_link(path.string());
}

}  // namespace orv::posix
