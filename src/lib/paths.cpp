#include "lib/paths.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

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
  return Paths{
      .config_dir = env_dir("XDG_CONFIG_HOME", ".config") / id,
      .log_dir = env_dir("XDG_DATA_HOME", ".local/share") / id / "logs",
  };
}

Status ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return ok_status();
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return Error{ec.message()};
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error{std::strerror(errno)};
  return ok_status();
}

Status restrict_dir_to_owner(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Error{std::strerror(errno)};
  if ((st.st_mode & 077) == 0) return ok_status();
  if (::chmod(dir.c_str(), st.st_mode & 07700) != 0) return Error{std::strerror(errno)};
  return ok_status();
}

namespace {

// Writes all of bytes to fd: 0, or the errno of the write that failed.
int write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Writes a file that must not exist yet. A failed write removes the file it
// created, so no cut-off file is left behind.
Status write_new(const std::filesystem::path& file, std::string_view bytes, std::string_view exists_text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Error{errno == EEXIST ? std::string(exists_text) : std::string(std::strerror(errno))};
  int e = write_all(fd, bytes);
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e == 0) return ok_status();
  ::unlink(file.c_str());
  return Error{std::strerror(e)};
}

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
      return Error{std::strerror(errno)};
    }
    if (!S_ISLNK(st.st_mode)) return at;
    if (hops == kMaxHops) return Error{std::strerror(ELOOP)};
    std::string text(PATH_MAX, '\0');
    const ssize_t n = ::readlink(at.c_str(), text.data(), text.size());
    if (n < 0) return Error{std::strerror(errno)};
    text.resize(static_cast<size_t>(n));
    const std::filesystem::path next(text);
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
}

// Creates a new file beside target, named after it with a leading dot (so a
// note listing never shows one left behind by a crash) and a random part.
// Gives the descriptor, or -1 with errno set.
int create_temp_beside(const std::filesystem::path& target, mode_t mode, std::filesystem::path& temp) {
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  // Keeps the name within the system's 255-byte limit.
  const std::string base = target.filename().string().substr(0, 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) random = static_cast<uint32_t>(::getpid() + attempt);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", random);
    temp = dir / ("." + base + suffix);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Makes a rename in dir durable.
int sync_dir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // Some file systems cannot sync a folder; the rename stands all the same.
  const int e = ::fsync(fd) != 0 && errno != EINVAL ? errno : 0;
  ::close(fd);
  return e;
}

enum class Links { WriteThrough, Replace };

// Puts bytes in place of the file whole or not at all: a new file in the same
// folder is written, synced and renamed over the old one, so a full disk, a
// failing write or a crash at any point leaves the old file byte for byte.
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
    if (S_ISDIR(old.st_mode)) return Error{std::strerror(EISDIR)};
    // The rename needs only the folder's permission: a file its owner made
    // read-only is refused as writing into it would be.
    if (links == Links::WriteThrough && ::access(target.c_str(), W_OK) != 0) return Error{std::strerror(errno)};
    mode = old.st_mode & 07777;
  }
  std::filesystem::path temp;
  const int fd = create_temp_beside(target, mode ? 0600 : 0666, temp);
  if (fd < 0) return Error{std::strerror(errno)};
  const auto discard = [&](int e) -> Status {
    ::unlink(temp.c_str());
    return Error{std::strerror(e)};
  };
  const auto fail = [&](int e) -> Status {
    ::close(fd);
    return discard(e);
  };
  // fchmod sets the mode exactly, whatever the umask.
  if (mode && ::fchmod(fd, *mode) != 0) return fail(errno);
  if (const int e = write_all(fd, bytes)) return fail(e);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) return discard(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return discard(errno);
  if (const int e = sync_dir(target.has_parent_path() ? target.parent_path() : ".")) return Error{std::strerror(e)};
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
  return write_new(file, bytes, exists_text);
}

}  // namespace orv
