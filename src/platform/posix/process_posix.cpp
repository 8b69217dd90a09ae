#include "platform/posix/process_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/os_error.h"
#include "platform/posix/stream_posix.h"

extern char** environ;

namespace orv::posix {

// CLI processes started here and not reaped yet. An entry leaves only while
// its process is reaped, under the lock, so an id found here always names our
// own (possibly dead) child.
struct PosixProcessLauncher::Registry {
  std::mutex mutex;
  std::map<int, ino_t> pids;  // each with the pipe of its standard output (0: unknown)
  bool ending = false;        // the program is ending: no more launches
};

namespace {

using Registry = PosixProcessLauncher::Registry;

struct ProcInfo {
  int pid = 0;
  int ppid = 0;
  int pgrp = 0;
  int session = 0;
  char state = '?';
  unsigned long long start = 0;  // start time in clock ticks: tells a reused pid apart
};

std::optional<ProcInfo> read_stat(int pid) {
  const std::string file = "/proc/" + std::to_string(pid) + "/stat";
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buf[1024];
  ssize_t n;
  do {
    n = ::read(fd.get(), buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  // The command name sits in parentheses and may hold anything, ')' included.
  std::string_view line(buf, static_cast<size_t>(n));
  const size_t close = line.rfind(')');
  if (close == std::string_view::npos || close + 2 >= line.size()) return std::nullopt;
  const char* p = buf + close + 2;
  ProcInfo info;
  info.pid = pid;
  info.state = *p;
  ++p;
  char* end = nullptr;
  info.ppid = static_cast<int>(std::strtol(p, &end, 10));
  info.pgrp = static_cast<int>(std::strtol(end, &end, 10));
  info.session = static_cast<int>(std::strtol(end, &end, 10));
  // Fields 7..21 lie between the session and the start time (field 22).
  for (int field = 7; field <= 21 && end && *end; ++field) std::strtoll(end, &end, 10);
  info.start = std::strtoull(end, &end, 10);
  return info;
}

std::vector<ProcInfo> all_processes() {
  std::vector<ProcInfo> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (auto info = read_stat(static_cast<int>(pid))) out.push_back(*info);
  }
  ::closedir(dir);
  return out;
}

// pid itself, everything below it through parent links, and the members of
// group and of session (each when > 0).
std::vector<ProcInfo> tree_and_group(int pid, int group, int session, const std::vector<ProcInfo>& all) {
  std::multimap<int, const ProcInfo*> children;
  std::map<int, const ProcInfo*> by_pid;
  for (const auto& p : all) {
    children.emplace(p.ppid, &p);
    by_pid.emplace(p.pid, &p);
  }
  std::map<int, ProcInfo> found;
  std::vector<int> queue;
  if (auto it = by_pid.find(pid); it != by_pid.end()) {
    found.emplace(pid, *it->second);
    queue.push_back(pid);
  }
  for (const auto& p : all) {
    const bool member = (group > 0 && p.pgrp == group) || (session > 0 && p.session == session);
    if (member && found.emplace(p.pid, p).second) queue.push_back(p.pid);
  }
  while (!queue.empty()) {
    const int parent = queue.back();
    queue.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      if (found.emplace(it->second->pid, *it->second).second) queue.push_back(it->second->pid);
    }
  }
  std::vector<ProcInfo> out;
  out.reserve(found.size());
  for (auto& [_, p] : found) out.push_back(p);
  return out;
}

bool is_gone(const ProcInfo& p) {
  const auto now = read_stat(p.pid);
  return !now || now->start != p.start || now->state == 'Z' || now->state == 'X';
}

// Waits until pid has exited, then reaps it and forgets it in one step.
int reap_launched(Registry& reg, int pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(reg.mutex);
  int status = 0;
  int rc;
  while ((rc = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  const int err = errno;
  reg.pids.erase(pid);
  errno = err;
  return rc == pid ? status : -1;
}

// Another process's dead children are reaped by their new parent; we only wait
// until they are no longer running, and give up after a while rather than hang.
void wait_gone(const ProcInfo& p) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!is_gone(p) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void wait_child(int pid, ReapChild reap) {
  if (reap == ReapChild::Yes) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  } else {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
  }
}

void kill_tree(int pid, ReapChild reap) {
  const int self = static_cast<int>(::getpid());
  if (pid <= 1 || pid == self) return;
  // Never signal our own group: a child that shares it would take us down too.
  int group = static_cast<int>(::getpgid(pid));
  if (group <= 1 || group == static_cast<int>(::getpgrp())) group = 0;
  // A session leader (the terminal's shell) takes its whole session along: a
  // job whose parent exited has neither a parent link nor the shell's group
  // left, only the session. Never ours, and never a session pid merely shares.
  int session = static_cast<int>(::getsid(pid));
  if (session != pid || session == static_cast<int>(::getsid(0))) session = 0;

  // Freeze first, so that nothing forks between the scan and the kill; scan
  // again until a pass finds nobody new.
  if (group > 0) ::kill(-group, SIGSTOP);
  std::map<int, ProcInfo> seen;
  for (int pass = 0; pass < 64; ++pass) {
    bool fresh = false;
    for (const auto& p : tree_and_group(pid, group, session, all_processes())) {
      if (p.pid == self) continue;
      if (seen.emplace(p.pid, p).second) {
        ::kill(p.pid, SIGSTOP);
        fresh = true;
      }
    }
    if (!fresh) break;
  }

  for (const auto& [p, _] : seen) ::kill(p, SIGKILL);
  if (group > 0) ::kill(-group, SIGKILL);
  // Without a readable /proc the scan finds nothing; pid and its group still go.
  if (seen.empty()) ::kill(pid, SIGKILL);

  for (const auto& [p, info] : seen) {
    if (info.ppid == self) {
      wait_child(p, reap);
    } else {
      wait_gone(info);
    }
  }
}

// Processes other than this one with an end of the pipe open.
std::set<int> pipe_holders(ino_t pipe) {
  const std::string target = "pipe:[" + std::to_string(pipe) + "]";
  const int self = static_cast<int>(::getpid());
  std::set<int> holders;
  for (const auto& p : all_processes()) {
    if (p.pid == self) continue;
    const std::string fd_dir = "/proc/" + std::to_string(p.pid) + "/fd";
    DIR* dir = ::opendir(fd_dir.c_str());
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      char link[64];
      const ssize_t n = ::readlinkat(::dirfd(dir), entry->d_name, link, sizeof link);
      if (n > 0 && std::string_view(link, static_cast<size_t>(n)) == target) {
        holders.insert(p.pid);
        break;
      }
    }
    ::closedir(dir);
  }
  return holders;
}

// A launch's tree, then whatever still holds its output: a descendant that
// left the tree (a session of its own, its parent gone) keeps the pipe open
// and whoever reads it waiting.
void kill_launch_tree(int pid, ino_t output, ReapChild reap) {
  kill_tree(pid, reap);
  if (output == 0) return;
  for (const int holder : pipe_holders(output)) kill_tree(holder, ReapChild::No);
}

ExitStatus exit_status(int status) {
  if (WIFEXITED(status)) return ExitStatus{WEXITSTATUS(status)};
  return ExitStatus{};
}

struct SpawnFileActions {
  posix_spawn_file_actions_t fa;
  SpawnFileActions() { posix_spawn_file_actions_init(&fa); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&fa); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

Result<std::pair<UniqueFd, UniqueFd>> make_fd_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error{os_error_text()};
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The system's pid for an id; nothing for 0 and for ids no pid can have,
// which must never reach kill or waitpid as a negative number (a group).
std::optional<pid_t> system_pid(ProcessId id) {
  if (id == 0 || id > static_cast<ProcessId>(INT_MAX)) return std::nullopt;
  return static_cast<pid_t>(id);
}

Error no_child() { return Error{os_error_text(ECHILD)}; }

}  // namespace

void kill_process_tree(int pid, ReapChild reap) { kill_tree(pid, reap); }

PosixProcessLauncher::PosixProcessLauncher() : registry_(std::make_shared<Registry>()) {}

PosixProcessLauncher::~PosixProcessLauncher() = default;

void PosixProcessLauncher::end_tree(ProcessId id) {
  const auto known = system_pid(id);
  if (!known) return;
  const int pid = *known;
  ino_t output = 0;
  {
    std::lock_guard lock(registry_->mutex);
    if (const auto it = registry_->pids.find(pid); it != registry_->pids.end()) output = it->second;
  }
  kill_launch_tree(pid, output, ReapChild::No);
}

void PosixProcessLauncher::release(ProcessId id) {
  const auto known = system_pid(id);
  if (!known) return;
  const int pid = *known;
  {
    std::lock_guard lock(registry_->mutex);
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != 0) {
      registry_->pids.erase(pid);
      return;
    }
  }
  // Still running: leave it running and reap it whenever it ends. The thread
  // shares the registry, so it may outlive the launcher.
  std::thread([registry = registry_, pid] { reap_launched(*registry, pid); }).detach();
}

Result<bool> PosixProcessLauncher::wait_exit(ProcessId id, std::optional<std::chrono::steady_clock::duration> limit) {
  const auto known = system_pid(id);
  if (!known) return no_child();
  const int pid = *known;
  const auto exited_now = [&](int flags) -> Result<bool> {
    siginfo_t info{};
    for (;;) {
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | flags) == 0) return info.si_pid != 0;
      if (errno != EINTR) return Error{os_error_text()};
    }
  };
  if (!limit) return exited_now(0);
  const auto deadline = std::chrono::steady_clock::now() + *limit;
  auto done = exited_now(WNOHANG);
  if (!done || *done) return done;

  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return exited_now(WNOHANG);
    if (pidfd) {
      pollfd p{pidfd.get(), POLLIN, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
      if (n < 0 && errno != EINTR) return Error{os_error_text()};
    } else {
      // Kernels without pidfd: look again every few milliseconds.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
    done = exited_now(WNOHANG);
    if (!done || *done) return done;
  }
}

Result<ExitStatus> PosixProcessLauncher::reap(ProcessId id) {
  const auto pid = system_pid(id);
  if (!pid) return no_child();
  const int status = reap_launched(*registry_, *pid);
  if (status < 0) return Error{os_error_text()};
  return exit_status(status);
}

Result<ChildProcess> PosixProcessLauncher::launch(std::string_view program, const std::vector<std::string>& args,
                                                  const LaunchOptions& launch) {
  // The shell would take a leading "-" for an option of its exec.
  if (program.empty() || program.front() == '-') return Error{"not a program name: " + std::string(program)};
  UniqueFd in_read, in_write, out_read, out_write, err_read, err_write;
  if (launch.pipe_stdin) {
    auto p = make_fd_pipe();
    if (!p) return std::move(p).take_error();
    std::tie(in_read, in_write) = std::move(p).value();
  }
  {
    auto p = make_fd_pipe();
    if (!p) return std::move(p).take_error();
    std::tie(out_read, out_write) = std::move(p).value();
  }
  if (launch.capture_stderr) {
    auto p = make_fd_pipe();
    if (!p) return std::move(p).take_error();
    std::tie(err_read, err_write) = std::move(p).value();
  }

  SpawnFileActions actions;
  const std::string dir = launch.working_dir.string();
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions.fa, dir.c_str());
  if (in_read) posix_spawn_file_actions_adddup2(&actions.fa, in_read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions.fa, out_write.get(), 1);
  if (err_write) {
    posix_spawn_file_actions_adddup2(&actions.fa, err_write.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&actions.fa, 2, "/dev/null", O_WRONLY, 0);
  }

  // Its own group, so the tree can be ended as one; default signal handling and
  // an empty mask, whatever this program has changed for itself.
  SpawnAttr attr;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr.attr, 0);
  posix_spawnattr_setsigdefault(&attr.attr, &all);
  posix_spawnattr_setsigmask(&attr.attr, &none);

  const std::string name(program);
  std::vector<const char*> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\"", name.c_str()};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  // Started and noted under one lock, so the end of the program either finds
  // the new process or keeps it from starting.
  Registry& reg = *registry_;
  std::lock_guard lock(reg.mutex);
  if (reg.ending) return Error{"the program is ending"};
  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, "/bin/sh", &actions.fa, &attr.attr, const_cast<char* const*>(argv.data()), environ);
  if (rc != 0) return Error{os_error_text(rc)};
  struct stat out_stat {};
  reg.pids[static_cast<int>(pid)] = ::fstat(out_read.get(), &out_stat) == 0 ? out_stat.st_ino : 0;
  return ChildProcess(*this, static_cast<ProcessId>(pid), stream_of(std::move(in_write)),
                      stream_of(std::move(out_read)), stream_of(std::move(err_read)));
}

void PosixProcessLauncher::end_all() {
  // The lock is held throughout, so no listed process is reaped (and its id
  // reused) while its tree is being ended. Nobody will wait for them any more:
  // reap them here too, so none is left a zombie for whoever inherits it.
  Registry& reg = *registry_;
  std::lock_guard lock(reg.mutex);
  reg.ending = true;
  for (const auto& [pid, output] : reg.pids) kill_launch_tree(pid, output, ReapChild::No);
  for (const auto& [pid, _] : reg.pids) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  reg.pids.clear();
}

std::vector<ProcessId> PosixProcessLauncher::running() const {
  std::lock_guard lock(registry_->mutex);
  std::vector<ProcessId> out;
  for (const auto& [pid, _] : registry_->pids) out.push_back(static_cast<ProcessId>(pid));
  return out;
}

}  // namespace orv::posix
