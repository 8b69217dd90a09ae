#include "core/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/fd.h"

namespace orv::files {
namespace {

// Writes all of bytes to fd: 0, or the errno of the write that failed.
int write_whole(int fd, std::string_view bytes) { return write_all(fd, bytes).value(); }

std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// Creates a new file beside target, named after it with a leading dot and a
// random part. Gives the descriptor, or -1 with errno set.
int create_temp_beside(const std::filesystem::path& target, mode_t mode, std::filesystem::path& temp) {
  // Keeps the name within the system's 255-byte limit.
  const std::string base = target.filename().string().substr(0, 200);
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint32_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) random = static_cast<uint32_t>(::getpid() + attempt);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", random);
    temp = folder_of(target) / ("." + base + suffix);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Makes a rename in dir durable: 0 or the errno.
int sync_dir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // Some file systems cannot sync a folder; the rename stands all the same.
  const int e = ::fsync(fd) != 0 && errno != EINVAL ? errno : 0;
  ::close(fd);
  return e;
}

}  // namespace

std::optional<ReplaceError> replace(const std::filesystem::path& target, std::string_view bytes,
                                    std::optional<mode_t> mode) {
  std::filesystem::path temp;
  const int fd = create_temp_beside(target, mode ? 0600 : 0666, temp);
  if (fd < 0) return ReplaceError{Step::Create, errno, {}};
  const auto discard = [&](Step step, int e) {
    ::unlink(temp.c_str());
    return ReplaceError{step, e, temp};
  };
  const auto fail = [&](int e) {
    ::close(fd);
    return discard(Step::Write, e);
  };
  // fchmod sets the mode exactly, whatever the umask.
  if (mode && ::fchmod(fd, *mode) != 0) return fail(errno);
  if (const int e = write_whole(fd, bytes)) return fail(e);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) return discard(Step::Write, errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return discard(Step::Rename, errno);
  if (const int e = sync_dir(folder_of(target))) return ReplaceError{Step::SyncFolder, e, temp};
  return std::nullopt;
}

int create_new(const std::filesystem::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int e = write_whole(fd, bytes);
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) ::unlink(file.c_str());
  return e;
}

}  // namespace orv::files
