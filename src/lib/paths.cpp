/*
 * Builds the per-user folder set by joining the app id, converted from UTF-8, to the system's
 * configuration and data folders; executable stays empty for the platform back end.
 */
#include "lib/paths.h"

#include <optional>
#include <system_error>

#include "core/files.h"
#include "core/os.h"

namespace orv {

Paths Paths::for_user(std::string_view app_id) {
  const os::UserFolders folders = os::user_folders();
  const std::filesystem::path id = files::path_from_utf8(app_id);
  const std::filesystem::path data_dir = folders.data / id;
  return Paths{
      .config_dir = folders.config / id,
      .log_dir = data_dir / "logs",
      .web_data_dir = data_dir / "web",
      .completion_work_dir = data_dir / "completion-work",
  };
}

}  // namespace orv
