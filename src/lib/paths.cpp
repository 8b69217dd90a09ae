#include "lib/paths.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "core/files.h"
#include "core/os_error.h"

namespace orv {
namespace {

std::filesystem::path env_dir(const char* var, const char* fallback_under_home) {
  if (const char* v = std::getenv(var); v && *v && v[0] == '/') return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/") / fallback_under_home;
}

}  // namespace

Paths Paths::for_user(std::string_view app_id) {
  const std::string id(app_id);
  const std::filesystem::path data_dir = env_dir("XDG_DATA_HOME", ".local/share") / id;
  return Paths{
      .config_dir = env_dir("XDG_CONFIG_HOME", ".config") / id,
      .log_dir = data_dir / "logs",
      .web_data_dir = data_dir / "web",
      .completion_work_dir = data_dir / "completion-work",
  };
}

Status ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return ok_status();
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return Error{ec.message()};
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error{os_error_text()};
  return ok_status();
}

Status restrict_dir_to_owner(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Error{os_error_text()};
  if ((st.st_mode & 077) == 0) return ok_status();
  if (::chmod(dir.c_str(), st.st_mode & 07700) != 0) return Error{os_error_text()};
  return ok_status();
}

namespace {

// The file a chain of links ends at, or the name itself when it is no link.
// A dangling link gives the name it points at, where the file will be made.
// Relative link texts are taken from the link's own folder, as the system
// does; nothing is normalised, so ".." after a linked folder means what the
// system means by it.
Result<std::filesystem::path> link_target(const std::filesystem::path& file) {
  constexpr int kMaxHops = 40;  // the system's own limit before ELOOP
  std::filesystem::path at = file;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return at;
      return Error{os_error_text()};
    }
    if (!S_ISLNK(st.st_mode)) return at;
    if (hops == kMaxHops) return Error{os_error_text(ELOOP)};
    std::string text(PATH_MAX, '\0');
    const ssize_t n = ::readlink(at.c_str(), text.data(), text.size());
    if (n < 0) return Error{os_error_text()};
    text.resize(static_cast<size_t>(n));
    const std::filesystem::path next(text);
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
}

enum class Links { WriteThrough, Replace };

// Puts bytes in place of the file whole or not at all (files::replace).
// mode: the new file's permissions; without it an existing file keeps its
// own and a new one gets 0666 less the umask.
Status replace_whole(const std::filesystem::path& file, std::string_view bytes, Links links,
                     std::optional<mode_t> mode) {
  std::filesystem::path target = file;
  if (links == Links::WriteThrough) {
    auto resolved = link_target(file);
    if (!resolved) return std::move(resolved).take_error();
    target = std::move(resolved).value();
  }
  struct stat old {};
  if (!mode && ::stat(target.c_str(), &old) == 0) {
    // Found before anything is written; rename would say the same later.
    if (S_ISDIR(old.st_mode)) return Error{os_error_text(EISDIR)};
    // The rename needs only the folder's permission: a file its owner made
    // read-only is refused as writing into it would be.
    if (links == Links::WriteThrough && ::access(target.c_str(), W_OK) != 0) return Error{os_error_text()};
    mode = old.st_mode & 07777;
  }
  if (const auto failed = files::replace(target, bytes, mode)) return Error{os_error_text(failed->code)};
  return ok_status();
}

}  // namespace

Status write_file(const std::filesystem::path& file, std::string_view bytes) {
  return replace_whole(file, bytes, Links::WriteThrough, std::nullopt);
}

Status write_private_file(const std::filesystem::path& file, std::string_view bytes) {
  // Whoever still has the old file open (it may have been readable by
  // others) never sees the new secret, and a link in its place is replaced,
  // not written through.
  return replace_whole(file, bytes, Links::Replace, 0600);
}

Status write_new_file(const std::filesystem::path& file, std::string_view bytes, std::string_view exists_text) {
  if (const int e = files::create_new(file, bytes)) {
    return Error{e == EEXIST ? std::string(exists_text) : os_error_text(e)};
  }
  return ok_status();
}

}  // namespace orv
