#include "lib/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

enum class Create { Replace, New };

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

Status write_whole(const std::filesystem::path& file, std::string_view bytes, Create how,
                   std::string_view exists_text = {}) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (how == Create::New ? O_EXCL : O_TRUNC);
  const int fd = ::open(file.c_str(), flags, 0666);
  if (fd < 0) {
    if (how == Create::New && errno == EEXIST) return Error{std::string(exists_text)};
    return Error{std::strerror(errno)};
  }
  if (const int e = write_all(fd, bytes)) {
    ::close(fd);
    return Error{std::strerror(e)};
  }
  if (::close(fd) != 0) return Error{std::strerror(errno)};
  return ok_status();
}

}  // namespace

Status write_file(const std::filesystem::path& file, std::string_view bytes) {
  return write_whole(file, bytes, Create::Replace);
}

Status write_private_file(const std::filesystem::path& file, std::string_view bytes) {
  // A fresh file renamed over the old one: whoever still has the old file
  // open (it may have been readable by others) never sees the new secret, and
  // a failed write leaves the old file as it was.
  std::string temp = file.string() + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // 0600 whatever the umask
  if (fd < 0) return Error{std::strerror(errno)};
  const auto discard = [&](int e) -> Status {
    ::unlink(temp.c_str());
    return Error{std::strerror(e)};
  };
  const auto fail = [&](int e) -> Status {
    ::close(fd);
    return discard(e);
  };
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  if (const int e = write_all(fd, bytes)) return fail(e);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) return discard(errno);
  if (::rename(temp.c_str(), file.c_str()) != 0) return discard(errno);
  return ok_status();
}

Status write_new_file(const std::filesystem::path& file, std::string_view bytes, std::string_view exists_text) {
  return write_whole(file, bytes, Create::New, exists_text);
}

}  // namespace orv
