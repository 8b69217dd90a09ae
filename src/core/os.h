// What the program needs of the operating system besides files and errors:
// the process environment, random bytes and the user's folders. Declared
// here in the program's own terms, implemented once per system
// (src/platform/posix, src/platform/windows). Any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace orv {

// Variables in order; names unique under the rule they were merged with.
using EnvList = std::vector<std::pair<std::string, std::string>>;

namespace os {

// The value of one variable of this process, in UTF-8 on Windows and as the
// bytes stand on POSIX; nothing when it is not set. Windows compares the name
// in any letter case.
std::optional<std::string> env(std::string_view name);

// Every variable of this process, in the order the system holds them.
// Entries without a name (Windows keeps "=C:=C:\x" for drives' folders) are
// left out.
EnvList environment();

// The file a command named `name` runs, found as the system's shell finds
// it through path_value (a PATH value): the first folder of it holding a
// regular file of that name that the user may run. POSIX: folders separated
// by ":", an empty one meaning the current folder (an empty value names
// none). Windows: folders separated by ";" (quotes around one are dropped),
// and the name as it stands when it ends in one of the extensions PATHEXT
// lists (".COM;.EXE;.BAT;.CMD" when it is unset), else the name with each of
// them in turn; the current folder is searched only when PATH names it. A
// name holding a folder separator is no command name: nothing.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path_value);

// Fills out with bytes from the system's cryptographic random source;
// nothing, or why it could not.
[[nodiscard]] std::error_code random_bytes(std::span<std::byte> out);

// The user's own folders. Any of them may be empty when the system cannot
// name it.
struct UserFolders {
  // Settings that follow the user: $XDG_CONFIG_HOME, default ~/.config;
  // Windows: the roaming application data (%APPDATA%).
  std::filesystem::path config;
  // Data of this machine (logs, caches): $XDG_DATA_HOME, default
  // ~/.local/share; Windows: the local application data (%LOCALAPPDATA%).
  std::filesystem::path data;
  // Where downloads go: XDG_DOWNLOAD_DIR of user-dirs.dirs, default
  // ~/Downloads; Windows: the Downloads known folder.
  std::filesystem::path downloads;
  // $HOME ("/" when unset or empty); Windows: the user's profile folder.
  std::filesystem::path home;
};

UserFolders user_folders();

}  // namespace os
}  // namespace orv
