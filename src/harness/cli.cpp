#include "harness/cli.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/text.h"

namespace orv {

Status feed_stdin(UniqueFd pipe, std::string_view text) {
  // A reader that is gone raises SIGPIPE; keep it from ending the program by
  // blocking it on this thread and taking it back off the queue afterwards.
  sigset_t pipe_signal, old_mask, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  Status result = ok_status();
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(pipe.get(), text.data() + done, text.size() - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EPIPE) {
      if (!was_pending) {
        const timespec no_wait{0, 0};
        sigtimedwait(&pipe_signal, nullptr, &no_wait);
      }
    } else {
      result = Error{std::strerror(errno)};
    }
    break;
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (::close(pipe.release()) != 0 && result.ok() && errno != EINTR) return Error{std::strerror(errno)};
  return result;
}

LineReader::Next LineReader::take_line(size_t end, size_t next_start) {
  const std::string_view text(buffer_.data(), end);
  if (!text::is_valid_utf8(text)) {
    error_ = "stream did not contain valid UTF-8";
    buffer_.clear();
    eof_ = true;
    return Next::Error;
  }
  line_.assign(text);
  buffer_.erase(0, next_start);
  return Next::Line;
}

LineReader::Next LineReader::next(Deadline deadline) {
  size_t scanned = 0;
  for (;;) {
    if (const size_t nl = buffer_.find('\n', scanned); nl != std::string::npos) {
      const size_t end = nl > 0 && buffer_[nl - 1] == '\r' ? nl - 1 : nl;
      return take_line(end, nl + 1);
    }
    scanned = buffer_.size();
    if (eof_) {
      if (buffer_.empty()) return Next::End;
      return take_line(buffer_.size(), buffer_.size());
    }

    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Next::TimedOut;
      pollfd p{fd_, POLLIN, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = std::strerror(errno);
        return Next::Error;
      }
      if (n == 0) continue;  // the deadline check above decides
    }

    char chunk[65536];
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      error_ = std::strerror(errno);
      eof_ = true;
      buffer_.clear();
      return Next::Error;
    }
    if (got == 0) {
      eof_ = true;
    } else {
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }
}

std::optional<std::string> probe_version() {
  auto child = launch_claude(LaunchSpec{.args = {"--version"}, .pipe_stdin = false, .capture_stderr = true});
  if (!child) return std::nullopt;
  UniqueFd out = child->take_stdout();
  UniqueFd err = child->take_stderr();

  // Both pipes are drained together, so a tool that writes much to standard
  // error never blocks on it.
  std::string output;
  char chunk[8192];
  while (out || err) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      UniqueFd& fd = i == 0 ? out : err;
      if (!fd || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fd.reset();
      } else if (i == 0) {
        output.append(chunk, static_cast<size_t>(n));
      }
    }
  }
  const auto status = child->wait();
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return std::string(text::trim(text::utf8_lossy(output)));
}

bool model_applies(const std::optional<std::string>& model) {
  return model && (*model == "opus" || *model == "sonnet" || *model == "haiku");
}

}  // namespace orv
