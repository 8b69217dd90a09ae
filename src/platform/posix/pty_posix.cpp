#include "platform/posix/pty_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "core/os_error.h"
#include "lib/events.h"
#include "platform/posix/fd.h"
#include "platform/posix/process_posix.h"

namespace orv::posix {
namespace {

UniqueFd dup_cloexec(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// Ends and reaps a shell started here that never became a session.
void discard_child(pid_t pid) {
  kill_process_tree(pid, ReapChild::No);
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::string find_in_path(const std::string& name, const EnvList& env) {
  if (name.find('/') != std::string::npos) return name;
  const std::string* path = find_env(env, "PATH");
  if (!path) return {};
  size_t start = 0;
  while (start <= path->size()) {
    size_t end = path->find(':', start);
    if (end == std::string::npos) end = path->size();
    const std::string dir = path->substr(start, end - start);
    start = end + 1;
    // An empty entry means the current folder; a shell is never taken from there.
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// The shell's input: the terminal's master side, which is non-blocking, so a
// write that the terminal cannot take yet waits in poll, where a wake-up ends
// it.
class PtyInput final : public TermInput {
 public:
  PtyInput(UniqueFd writer, UniqueFd wake, std::string slave_name)
      : writer_(std::move(writer)), wake_(std::move(wake)), slave_name_(std::move(slave_name)) {}

  Result<size_t> write_some(std::string_view bytes) override {
    for (;;) {
      const ssize_t n = ::write(writer_.get(), bytes.data(), bytes.size());
      if (n > 0) return static_cast<size_t>(n);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Error{os_error_text()};
      pollfd fds[2] = {{writer_.get(), POLLOUT, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return Error{os_error_text()};
      }
      if ((fds[1].revents & POLLIN) != 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t r = ::read(wake_.get(), &count, sizeof count);
        return size_t{0};
      }
    }
  }

  void wake() override {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }

  // The terminal holds unread input in two places: what it has not yet
  // processed (flushed from the master's side) and the lines or keys that
  // wait for the foreground program (flushed from the terminal's side). Both
  // go only where the terminal would drop them itself on an interrupt, which
  // then does not wait for room behind input the program may never read.
  void discard_unread() override {
    UniqueFd slave(::open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!slave) return;
    termios modes{};
    if (::tcgetattr(slave.get(), &modes) != 0) return;
    if ((modes.c_lflag & ISIG) == 0 || (modes.c_lflag & NOFLSH) != 0 || modes.c_cc[VINTR] != kInterruptByte) return;
    ::tcflush(writer_.get(), TCOFLUSH);
    ::tcflush(slave.get(), TCIFLUSH);
  }

  void close() {
    wake();
    writer_.reset();
  }

 private:
  UniqueFd writer_;
  UniqueFd wake_;
  std::string slave_name_;
};

class PtySession final : public TermSession {
 public:
  PtySession(pid_t pid, UniqueFd master, std::unique_ptr<PtyInput> input, UniqueFd wake,
             std::shared_ptr<OutputGate> gate, std::thread reader)
      : pid_(pid),
        master_(std::move(master)),
        input_(std::move(input)),
        wake_(std::move(wake)),
        gate_(std::move(gate)),
        reader_(std::move(reader)) {}
  ~PtySession() override { close(); }

  std::optional<uint32_t> process_id() const override { return static_cast<uint32_t>(pid_); }

  TermInput& input() override { return *input_; }

  Status resize(uint16_t rows, uint16_t cols) override {
    winsize ws{};
    ws.ws_row = std::max<uint16_t>(rows, 1);
    ws.ws_col = std::max<uint16_t>(cols, 1);
    if (::ioctl(master_.get(), TIOCSWINSZ, &ws) != 0) return Error{os_error_text()};
    return ok_status();
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    // Silence first: whatever the dying tree prints, and the end of the
    // stream, belong to a session nobody shows any more.
    gate_->close();
    // ReapChild::No: the shell is reaped just below, once it is surely dead.
    kill_process_tree(pid_, ReapChild::No);
    ::kill(pid_, SIGKILL);  // normally gone already
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    // A process that left the tree may still hold the terminal open, so the
    // reader is woken rather than left waiting for the end of the output.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
    if (reader_.joinable()) reader_.join();
    wake_.reset();
    input_->close();  // its writer has stopped before (TermSession::input)
    master_.reset();
  }

 private:
  pid_t pid_;
  UniqueFd master_;
  std::unique_ptr<PtyInput> input_;
  UniqueFd wake_;
  std::shared_ptr<OutputGate> gate_;
  std::thread reader_;
  bool closed_ = false;
};

}  // namespace

namespace {

// True when wake_fd became readable within timeout_ms (or poll failed for good).
bool woken(int wake_fd, int timeout_ms) {
  if (wake_fd < 0) {
    if (timeout_ms > 0) ::poll(nullptr, 0, timeout_ms);
    return false;
  }
  pollfd fd{wake_fd, POLLIN, 0};
  const int ready = ::poll(&fd, 1, timeout_ms);
  return ready > 0 || (ready < 0 && errno != EINTR);
}

}  // namespace

void pump_output(int fd, int wake_fd, OutputGate& gate, EventSink& events, const PumpLimits& limits,
                 const RecentInput* typed) {
  std::vector<unsigned char> buf(kTermReadBuffer);
  const auto typing_window = std::chrono::milliseconds(limits.typing_ms);
  int held_ms = 0;
  for (;;) {
    // While the pages are behind, the output waits in the terminal, and the
    // program writing it blocks as it would on any slow terminal. A page that
    // stops taking output altogether only slows the pump down.
    const size_t limit = typed && typed->within(typing_window) ? limits.typing_backlog : limits.backlog;
    if (events.backlog() > limit && held_ms < limits.max_hold_ms) {
      if (woken(wake_fd, limits.poll_ms)) break;
      held_ms += limits.poll_ms;
      continue;
    }
    held_ms = 0;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ready = ::poll(fds, wake_fd < 0 ? 1 : 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (wake_fd >= 0 && fds[1].revents != 0) break;
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // The master side is non-blocking (for the input writer): a read may find
    // nothing after all, and poll waits again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) break;  // EIO once every holder of the terminal's other side is gone
    // The terminal hands over a few kilobytes per read; what is already
    // waiting joins this piece, so a flood becomes fewer, fuller events.
    auto filled = static_cast<size_t>(n);
    while (filled < buf.size()) {
      pollfd more{fd, POLLIN, 0};
      if (::poll(&more, 1, 0) <= 0 || (more.revents & POLLIN) == 0) break;
      n = ::read(fd, buf.data() + filled, buf.size() - filled);
      if (n <= 0) break;  // the next round sees the end again
      filled += static_cast<size_t>(n);
    }
    if (!gate.emit_bytes(events, "terminal://data", std::span(buf.data(), filled))) break;
  }
  gate.emit(events, "terminal://exit", nullptr);
}

std::string PosixTerminal::login_shell(const EnvList& env) const {
  if (const auto* shell = find_env(env, "SHELL"); shell && !shell->empty()) return *shell;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_shell &&
      found->pw_shell[0] != '\0')
    return found->pw_shell;
  return "/bin/sh";
}

Result<std::unique_ptr<TermSession>> PosixTerminal::open(const TermOptions& options, EventSink& events) {
  // The pseudo terminal and its size.
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return Error{"openpty failed: " + os_error_text()};
  char slave_name[128];
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return Error{"openpty failed: " + os_error_text()};
  if (const int err = ::ptsname_r(master.get(), slave_name, sizeof slave_name); err != 0)
    return Error{"openpty failed: " + os_error_text(err)};
  winsize ws{};
  ws.ws_row = std::max<uint16_t>(options.rows, 1);
  ws.ws_col = std::max<uint16_t>(options.cols, 1);
  if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0) return Error{"openpty failed: " + os_error_text()};
  // Shared by every descriptor of the master side: a write the terminal cannot
  // take returns, and the input writer waits where it can be woken.
  if (::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK) != 0)
    return Error{"openpty failed: " + os_error_text()};
  UniqueFd slave(::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave) return Error{"openpty failed: " + os_error_text()};

  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls are allowed.
  const std::string program = find_in_path(options.shell, options.env);
  if (program.empty()) return Error{"shell spawn failed: " + os_error_text(ENOENT)};
  const std::string base = program.substr(program.rfind('/') + 1);
  const std::string arg0 = "-" + base;
  std::vector<std::string> env_strings;
  env_strings.reserve(options.env.size());
  for (const auto& [n, v] : options.env) env_strings.push_back(n + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(arg0.c_str()), nullptr};
  const std::string dir = options.working_dir.string();

  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return Error{"shell spawn failed: " + os_error_text()};
  UniqueFd err_read(err_pipe[0]);
  UniqueFd err_write(err_pipe[1]);

  const pid_t pid = ::fork();
  if (pid < 0) return Error{"shell spawn failed: " + os_error_text()};
  if (pid == 0) {
    // Child. Signals start as a fresh program expects them.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    // Keep the error pipe and the terminal above 0..2 while those are replaced.
    const int report = ::fcntl(err_write.get(), F_DUPFD_CLOEXEC, 10);
    const int tty = ::fcntl(slave.get(), F_DUPFD, 10);
    int err = 0;
    if (report < 0 || tty < 0) {
      err = errno;
    } else if (::setsid() < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0 || ::dup2(tty, 0) < 0 || ::dup2(tty, 1) < 0 ||
               ::dup2(tty, 2) < 0) {
      err = errno;
    } else {
      // Descriptors the rest of the program left inheritable stay out of the shell.
      const unsigned lo = static_cast<unsigned>(std::min(report, tty));
      const unsigned hi = static_cast<unsigned>(std::max(report, tty));
      ::close_range(3, lo - 1, 0);
      ::close_range(lo + 1, hi - 1, 0);
      ::close_range(hi + 1, ~0U, 0);
      ::close(tty);
      if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
        err = errno;
      } else {
        ::execve(program.c_str(), argv, envp.data());
        err = errno;
      }
    }
    if (report >= 0) {
      [[maybe_unused]] const ssize_t n = ::write(report, &err, sizeof err);
    }
    ::_exit(127);
  }

  // The child keeps the terminal's other side; so must nobody else here.
  slave.reset();
  err_write.reset();
  int child_err = 0;
  ssize_t got;
  do {
    got = ::read(err_read.get(), &child_err, sizeof child_err);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_err)) {
    discard_child(pid);
    return Error{"shell spawn failed: " + os_error_text(child_err)};
  }
  err_read.reset();

  UniqueFd reader = dup_cloexec(master.get());
  if (!reader) {
    const std::string text = os_error_text();
    discard_child(pid);
    return Error{"pty reader failed: " + text};
  }
  // The session owns the wake-up descriptor and outlives the thread using it.
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake) {
    const std::string text = os_error_text();
    discard_child(pid);
    return Error{"pty reader failed: " + text};
  }
  UniqueFd writer = dup_cloexec(master.get());
  UniqueFd writer_wake(writer ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1);
  if (!writer || !writer_wake) {
    const std::string text = os_error_text();
    discard_child(pid);
    return Error{"pty writer failed: " + text};
  }
  auto input = std::make_unique<PtyInput>(std::move(writer), std::move(writer_wake), slave_name);

  auto gate = std::make_shared<OutputGate>();
  std::thread thread;
  try {
    thread = std::thread([fd = std::move(reader), wake_fd = wake.get(), gate, typed = options.typed, &events]() {
      pump_output(fd.get(), wake_fd, *gate, events, {}, typed.get());
    });
  } catch (const std::system_error& e) {
    discard_child(pid);
    return Error{std::string("pty reader failed: ") + e.what()};
  }
  return std::unique_ptr<TermSession>(
      std::make_unique<PtySession>(pid, std::move(master), std::move(input), std::move(wake), gate, std::move(thread)));
}

}  // namespace orv::posix
