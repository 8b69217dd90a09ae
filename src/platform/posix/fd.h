// Owned POSIX file descriptors and writing a whole buffer to one, for the
// POSIX back end (src/platform/posix, src/platform/linux). Portable code holds byte streams
// as core/stream.h's Stream, which Windows has too; this has no Windows form.
#pragma once

#include <string_view>
#include <system_error>

namespace orv {

// An owned file descriptor, closed when it goes out of scope. Any thread; one
// object is used by one thread at a time.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held, if any, and holds fd instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes all of bytes to fd: an interrupted write is repeated, and a
// non-blocking descriptor that is full is waited on until it takes more. The
// error is the operating system's, with what was written before it lost.
// Any thread; blocks while the reader is behind.
std::error_code write_all(int fd, std::string_view bytes);

}  // namespace orv
