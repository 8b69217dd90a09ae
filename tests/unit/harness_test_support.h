// Helpers for the harness tests: finding processes through /proc.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

inline std::string read_all(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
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

}  // namespace orv::test
