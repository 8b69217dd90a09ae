// Byte streams on POSIX systems (core/stream.h): file descriptors, poll for
// the deadlines, and SIGPIPE kept from ending the program.
#include "platform/posix/stream_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/os_error.h"

namespace orv {

struct Stream::State {
  UniqueFd fd;
};

Stream::Stream() = default;
Stream::Stream(std::unique_ptr<State> state) : state_(std::move(state)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

namespace {

// poll's timeout for a deadline: -1 for none, 0 once it has passed, else the
// milliseconds left rounded up, so a wait never ends before its deadline.
int poll_timeout(Deadline deadline) {
  if (!deadline) return -1;
  const auto left = *deadline - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  return static_cast<int>(std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1 << 30));
}

bool passed(Deadline deadline) { return deadline && std::chrono::steady_clock::now() >= *deadline; }

Stream::ReadResult failed(std::error_code error) { return {Stream::Status::Failed, 0, error}; }

}  // namespace

Stream::ReadResult Stream::read(std::span<char> into, Deadline deadline) {
  if (!state_) return failed(std::make_error_code(std::errc::bad_file_descriptor));
  if (into.empty()) return failed(std::make_error_code(std::errc::invalid_argument));
  const int fd = state_->fd.get();
  bool wait = deadline.has_value();
  for (;;) {
    if (wait) {
      pollfd p{fd, POLLIN, 0};
      const int n = ::poll(&p, 1, poll_timeout(deadline));
      if (n < 0) {
        if (errno == EINTR) continue;
        return failed(last_os_error());
      }
      if (n == 0) {
        if (passed(deadline)) return {Status::TimedOut};
        continue;
      }
    }
    const ssize_t got = ::read(fd, into.data(), into.size());
    if (got > 0) return {Status::Data, static_cast<size_t>(got)};
    if (got == 0) return {Status::End};
    if (errno == EINTR) continue;
    // A descriptor made non-blocking elsewhere is waited on like any other.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (wait && passed(deadline)) return {Status::TimedOut};
      wait = true;
      continue;
    }
    return failed(last_os_error());
  }
}

std::error_code Stream::write_all(std::string_view bytes) {
  if (!state_) return std::make_error_code(std::errc::bad_file_descriptor);
  // A reader that is gone raises SIGPIPE; keep it from ending the program by
  // blocking it on this thread and taking it back off the queue afterwards,
  // unless it was waiting there already.
  sigset_t pipe_signal, old_mask, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  const std::error_code error = orv::write_all(state_->fd.get(), bytes);
  if (error == std::errc::broken_pipe && !was_pending) {
    const timespec no_wait{0, 0};
    sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return error;
}

std::error_code Stream::close() {
  if (!state_) return {};
  const int fd = state_->fd.release();
  state_.reset();
  // After EINTR the descriptor is closed all the same on Linux; there is
  // nothing to try again.
  if (::close(fd) != 0 && errno != EINTR) return last_os_error();
  return {};
}

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error{os_error_text()};
  return Pipe{posix::stream_of(UniqueFd(fds[0])), posix::stream_of(UniqueFd(fds[1]))};
}

Readable wait_readable(Stream& first, Stream& second, Deadline deadline) {
  pollfd fds[2];
  Stream* streams[2] = {&first, &second};
  int slot_of[2] = {-1, -1};
  nfds_t count = 0;
  for (int i = 0; i < 2; ++i) {
    if (!*streams[i]) continue;
    slot_of[i] = static_cast<int>(count);
    fds[count++] = {posix::fd_of(*streams[i]), POLLIN, 0};
  }
  Readable out;
  if (count == 0) return out;
  for (;;) {
    const int n = ::poll(fds, count, poll_timeout(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = last_os_error();
      return out;
    }
    if (n == 0) {
      if (passed(deadline)) return out;
      continue;
    }
    // Hang-up and errors count too: the read then gives the end or the error.
    out.first = slot_of[0] >= 0 && fds[slot_of[0]].revents != 0;
    out.second = slot_of[1] >= 0 && fds[slot_of[1]].revents != 0;
    return out;
  }
}

namespace posix {

Stream stream_of(UniqueFd fd) {
  if (!fd) return Stream();
  return Stream(std::make_unique<Stream::State>(Stream::State{std::move(fd)}));
}

int fd_of(const Stream& stream) { return stream.state() ? stream.state()->fd.get() : -1; }

}  // namespace posix
}  // namespace orv
