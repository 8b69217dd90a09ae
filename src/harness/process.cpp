#include "harness/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

struct ProcInfo {
  int pid = 0;
  int ppid = 0;
  int pgrp = 0;
  char state = '?';
  unsigned long long start = 0;  // start time in clock ticks: tells a reused pid apart
};

std::optional<ProcInfo> read_stat(int pid) {
  const std::string file = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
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
  // Fields 6..21 lie between the process group and the start time (field 22).
  for (int field = 6; field <= 21 && end && *end; ++field) std::strtoll(end, &end, 10);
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
// group (when group > 0).
std::vector<ProcInfo> tree_and_group(int pid, int group, const std::vector<ProcInfo>& all) {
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
  if (group > 0) {
    for (const auto& p : all) {
      if (p.pgrp == group && found.emplace(p.pid, p).second) queue.push_back(p.pid);
    }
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

}  // namespace

void kill_process_tree(int pid, ReapChild reap) {
  const int self = static_cast<int>(::getpid());
  if (pid <= 1 || pid == self) return;
  // Never signal our own group: a child that shares it would take us down too.
  int group = static_cast<int>(::getpgid(pid));
  if (group <= 1 || group == static_cast<int>(::getpgrp())) group = 0;

  // Freeze first, so that nothing forks between the scan and the kill; scan
  // again until a pass finds nobody new.
  if (group > 0) ::kill(-group, SIGSTOP);
  std::map<int, ProcInfo> seen;
  for (int pass = 0; pass < 64; ++pass) {
    bool fresh = false;
    for (const auto& p : tree_and_group(pid, group, all_processes())) {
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

  for (const auto& [p, info] : seen) {
    if (info.ppid == self) {
      wait_child(p, reap);
    } else {
      wait_gone(info);
    }
  }
}

}  // namespace orv
