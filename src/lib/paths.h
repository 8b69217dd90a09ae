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

}  // namespace orv
