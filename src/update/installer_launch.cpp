#include "update/installer_launch.h"

#include "core/text.h"

namespace orv::update {
namespace {

// A Windows path in one spelling: '\' separators, ASCII lower case, no
// "\\?\" prefix, no trailing separators.
std::string comparable(std::string_view path) {
  std::string out = text::to_lower_ascii(path);
  for (char& c : out) c = c == '/' ? '\\' : c;
  if (out.starts_with("\\\\?\\")) out.erase(0, 4);
  while (out.size() > 1 && out.back() == '\\') out.pop_back();
  return out;
}

bool is_absolute_windows(std::string_view path) {
  return (path.size() >= 3 && path[1] == ':' && path[2] == '\\') || path.starts_with("\\\\");
}

}  // namespace

std::string installer_command_line(std::string_view installer, unsigned long wait_pid) {
  // A Windows name holds no double quote, so quoting it whole is enough.
  std::string line = "\"";
  line += installer;
  line += "\" /PASSIVE /WAITPID=";
  line += std::to_string(wait_pid);
  line += " /RESTART";
  return line;
}

bool is_installed_copy(std::string_view running_exe, std::string_view install_location) {
  const std::string folder = comparable(install_location);
  if (folder.empty() || !is_absolute_windows(folder)) return false;
  return comparable(running_exe) == folder + "\\" + std::string(kInstalledProgramFile);
}

}  // namespace orv::update
