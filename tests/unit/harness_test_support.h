// Helpers for the harness tests: the scripted fake CLI on PATH, and finding
// processes through /proc.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orv::test {

// A number of seconds unlikely to appear in any other process's command line:
// `sleep <marker>` runs for days and can be found again through /proc.
inline std::string unique_marker() {
  static std::atomic<int> counter{0};
  return "777777." + std::to_string(::getpid()) + "0" + std::to_string(counter++) + "1";
}

// What can be read of file; "" when it cannot be opened. A /proc file of a
// process that exits while it is read ends where the read failed (the
// stream library would throw there).
inline std::string read_all(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Running (not zombie) processes whose command line holds marker.
inline std::vector<int> live_with_marker(const std::string& marker) {
  std::vector<int> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string base = "/proc/" + std::string(e->d_name);
    const std::string cmdline = read_all(base + "/cmdline");
    if (cmdline.find(marker) == std::string::npos) continue;
    const std::string stat = read_all(base + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;
    const char state = stat[close + 2];
    if (state != 'Z' && state != 'X') out.push_back(static_cast<int>(pid));
  }
  ::closedir(dir);
  return out;
}

// Waits until at least n processes with marker run (they start in the background).
inline bool wait_for_marked(const std::string& marker, size_t n,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (live_with_marker(marker).size() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Kills whatever still carries the marker when the test ends, so that a failing
// test leaves no sleeper behind holding the test runner's pipes.
class MarkedCleanup {
 public:
  explicit MarkedCleanup(std::string marker) : marker_(std::move(marker)) {}
  ~MarkedCleanup() {
    for (int pid : live_with_marker(marker_)) ::kill(pid, SIGKILL);
  }
  MarkedCleanup(const MarkedCleanup&) = delete;
  MarkedCleanup& operator=(const MarkedCleanup&) = delete;

 private:
  std::string marker_;
};

// Sets environment variables for the life of a test and puts them back after.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        ::setenv(name.c_str(), old->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// The fake CLI of tests/fixtures/fake-claude first on PATH, recording into a
// folder of its own.
class FakeClaude {
 public:
  explicit FakeClaude(const std::filesystem::path& record_dir, const std::string& scenario = "stream-ok")
      : record_(record_dir) {
    const char* path = std::getenv("PATH");
    env_.set("PATH", std::string(ORVANE_FIXTURES_DIR) + "/fake-claude:" + (path ? path : "/usr/bin:/bin"));
    env_.set("FAKE_CLAUDE_RECORD", record_.string());
    env_.set("FAKE_CLAUDE_SCENARIO", scenario);
    env_.unset("FAKE_CLAUDE_OUTPUT");
  }
  void scenario(const std::string& name) { env_.set("FAKE_CLAUDE_SCENARIO", name); }
  void output(const std::string& bytes) {
    env_.set("FAKE_CLAUDE_SCENARIO", "output");
    env_.set("FAKE_CLAUDE_OUTPUT", bytes);
  }
  void set(const std::string& name, const std::string& value) { env_.set(name, value); }

  // What the last run received.
  std::vector<std::string> argv() const {
    std::vector<std::string> out;
    const std::string all = read_all((record_ / "argv").string());
    size_t start = 0;
    for (size_t nul; (nul = all.find('\0', start)) != std::string::npos; start = nul + 1) {
      out.push_back(all.substr(start, nul - start));
    }
    return out;
  }
  std::string cwd() const { return read_all((record_ / "cwd").string()); }
  std::string stdin_bytes() const { return read_all((record_ / "stdin").string()); }
  bool ran() const { return std::filesystem::exists(record_ / "argv"); }

 private:
  std::filesystem::path record_;
  ScopedEnv env_;
};

// The peak resident memory of this process (VmHWM), in bytes; 0 when unknown.
inline size_t peak_memory_bytes() {
  const std::string status = read_all("/proc/self/status");
  const size_t at = status.find("VmHWM:");
  if (at == std::string::npos) return 0;
  return static_cast<size_t>(std::strtoull(status.c_str() + at + 6, nullptr, 10)) * 1024;  // in kB
}

// Starts the peak over from the memory in use now, where the system allows it,
// so a measurement sees only what comes after.
inline void reset_peak_memory() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)!::write(fd, "5", 1);
  ::close(fd);
}

// The resident memory of this process now (VmRSS), in bytes.
inline size_t resident_memory_bytes() {
  const std::string status = read_all("/proc/self/status");
  const size_t at = status.find("VmRSS:");
  if (at == std::string::npos) return 0;
  return static_cast<size_t>(std::strtoull(status.c_str() + at + 6, nullptr, 10)) * 1024;
}

// PATH without any claude on it.
inline std::string path_without_claude() { return "/usr/bin:/bin"; }

}  // namespace orv::test
