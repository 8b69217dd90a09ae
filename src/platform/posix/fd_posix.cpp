// Owned file descriptors and writing a whole buffer to one (platform/posix/fd.h).
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/fd.h"

namespace orv {

// Swaps or closes an owned descriptor and pushes a whole buffer through write, resuming after
// short writes, signals and full non-blocking descriptors.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Sleeps without a time limit until there is room, so a full non-blocking descriptor does
      // not spin here.
      pollfd writable{fd, POLLOUT, 0};
      if (::poll(&writable, 1, -1) < 0 && errno != EINTR) return {errno, std::generic_category()};
      continue;
    }
    return {errno, std::generic_category()};
  }
  return {};
}

}  // namespace orv
