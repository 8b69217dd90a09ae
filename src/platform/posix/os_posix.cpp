// The process environment, random bytes, the user's folders and error texts
// on POSIX systems (core/os.h, core/os_error.h).
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "core/files.h"
#include "core/os.h"
#include "core/os_error.h"

extern char** environ;

namespace orv {
namespace {

// strerror_r comes in two forms: the GNU one gives the text (which may or may
// not be the buffer), the POSIX one fills the buffer and gives 0 or an error.
[[maybe_unused]] const char* text_of(const char* gnu_text, const char*) { return gnu_text; }
[[maybe_unused]] const char* text_of(int posix_rc, const char* buffer) { return posix_rc == 0 ? buffer : nullptr; }

// errno values are what the standard's generic conditions are made of: a code
// is equivalent to the condition with its own number.
class PosixCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "system"; }
  std::string message(int err) const override { return os_error_text(err); }
  std::error_condition default_error_condition(int err) const noexcept override {
    return {err, std::generic_category()};
  }
};

}  // namespace

const std::error_category& os_category() {
  static const PosixCategory category;
  return category;
}

std::error_code last_os_error() { return {errno, os_category()}; }

std::string os_error_text(int err) {
  char buffer[256] = "";
  if (const char* text = text_of(::strerror_r(err, buffer, sizeof buffer), buffer); text != nullptr && *text != '\0') {
    return text;
  }
  return "Unknown error " + std::to_string(err);
}

std::string os_error_text() { return os_error_text(errno); }

namespace os {

std::optional<std::string> env(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos) return std::nullopt;
  if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
  return std::nullopt;
}

EnvList environment() {
  EnvList out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return out;
}

std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_value) {
  if (name.empty() || name.find('/') != std::string_view::npos || path_value.empty()) return std::nullopt;
  for (std::string_view dirs = path_value;;) {
    const size_t colon = std::min(dirs.find(':'), dirs.size());
    const std::string_view dir = dirs.substr(0, colon);
    const std::string file = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + std::string(name);
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) {
      return std::filesystem::path(file);
    }
    if (colon == dirs.size()) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

std::error_code random_bytes(std::span<std::byte> out) {
  while (!out.empty()) {
    const ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    out = out.subspan(static_cast<size_t>(n));
  }
  return {};
}

namespace {

// An absolute value of the variable; a relative or empty one names no folder.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  if (const char* v = std::getenv(name); v && v[0] == '/') return std::filesystem::path(v);
  return std::nullopt;
}

// The folder user-dirs.dirs gives for name ("XDG_DOWNLOAD_DIR"): lines of
// NAME="$HOME/sub" or NAME="/absolute", as xdg-user-dirs writes them, a
// backslash taking the next character as it is.
std::optional<std::filesystem::path> user_dir(const std::filesystem::path& file, std::string_view name,
                                              const std::filesystem::path& home) {
  auto text = files::read_file(file);
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::optional<std::filesystem::path> found;
  for (std::string line; std::getline(lines, line);) {
    std::string_view rest(line);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.substr(0, name.size()) != name) continue;
    rest.remove_prefix(name.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.substr(0, 2) != "=\"") continue;
    rest.remove_prefix(2);
    bool relative = false;
    if (rest.substr(0, 5) == "$HOME" && (rest.size() == 5 || rest[5] == '/' || rest[5] == '"')) {
      relative = true;
      rest.remove_prefix(5);
    } else if (rest.empty() || rest.front() != '/') {
      continue;
    }
    std::string value;
    bool closed = false;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '"') {
        closed = true;
        break;
      }
      if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
      value += rest[i];
    }
    if (!closed) continue;
    // The last definition counts, as the shell that reads the file would have it.
    if (relative) {
      while (!value.empty() && value.front() == '/') value.erase(0, 1);
      found = value.empty() ? home : home / value;
    } else {
      found = std::filesystem::path(value);
    }
  }
  return found;
}

}  // namespace

UserFolders user_folders() {
  const char* home_var = std::getenv("HOME");
  const std::filesystem::path home(home_var && *home_var ? home_var : "/");
  UserFolders folders{
      .config = absolute_env("XDG_CONFIG_HOME").value_or(home / ".config"),
      .data = absolute_env("XDG_DATA_HOME").value_or(home / ".local/share"),
      .downloads = {},
      .home = home,
  };
  folders.downloads =
      user_dir(folders.config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR", home).value_or(home / "Downloads");
  return folders;
}

}  // namespace os
}  // namespace orv
