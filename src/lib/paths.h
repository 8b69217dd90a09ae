// Where the program keeps its files. Resolved once at start-up; tests pass
// temporary folders instead.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace orv {

struct Paths {
  // The user's configuration folder (os::UserFolders::config) / <app id>:
  // $XDG_CONFIG_HOME/<app id>, default ~/.config/<app id>; %APPDATA%\<app id>.
  std::filesystem::path config_dir;
  // The data folder (os::UserFolders::data) / <app id>/logs: $XDG_DATA_HOME/<app id>/logs,
  // default ~/.local/share/<app id>/logs; %LOCALAPPDATA%\<app id>\logs.
  std::filesystem::path log_dir;
  // The web engine's storage and cache of the local pages: the data folder /
  // <app id>/web.
  std::filesystem::path web_data_dir;
  // Where one-shot completions run: a private folder kept empty, so the tool,
  // fed a web page's text, finds no file of ours beside it; one for every run,
  // as the CLI keeps what it remembers per working folder.
  // $XDG_DATA_HOME/<app id>/completion-work, default ~/.local/share/<app id>/completion-work.
  std::filesystem::path completion_work_dir{};
  // The program's own file, which an update replaces; found by the platform
  // back end at start-up, empty when it could not be found.
  std::filesystem::path executable{};

  static Paths for_user(std::string_view app_id);
};

// Creates the configuration folder (and missing parents) so that only the user
// may enter it (files::make_private_folder); an existing folder keeps its
// access. The error is the operating system's text.
Status ensure_private_dir(const std::filesystem::path& dir);

// Replaces a file whole or not at all: a new file beside it is written,
// synced and renamed over it, so a full disk, a failed write or a crash leaves
// the old file byte for byte. A link is written through: the file it points
// at gets the new content and the link stays. An existing file keeps its
// access, and one we may not write is refused; a new one gets the system's
// default (files::Access::AsBefore). The error is the operating system's text.
Status write_file(const std::filesystem::path& file, std::string_view bytes);

// The same for a file holding a secret, except that only the user may read
// the new file (files::Access::Private: 0600 whatever the umask) and a link in
// its place is replaced, not written through.
Status write_private_file(const std::filesystem::path& file, std::string_view bytes);

// Takes the group's and others' permissions off a folder (the one that holds a
// secret); the owner's stay as they are. Windows has no such bits: the user's
// own folders are the user's alone already. The error is the operating
// system's text.
Status restrict_dir_to_owner(const std::filesystem::path& dir);

// Writes a file that must not exist yet, atomically with the existence test;
// fails with exists_text when it does. A failed write removes the file again.
Status write_new_file(const std::filesystem::path& file, std::string_view bytes, std::string_view exists_text);

}  // namespace orv
