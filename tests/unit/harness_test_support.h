// Helpers for the harness tests: the scripted fake CLI
// (tests/fixtures/fake-claude/fake_claude.cpp, built as `claude` into a folder
// of its own beside the test programs) first on PATH, and finding the
// processes it leaves behind: through /proc on POSIX, through a process
// snapshot on Windows.
#pragma once

#ifdef _WIN32
// clang-format off
#include "support_windows.h"
#include <psapi.h>
#include <tlhelp32.h>
// clang-format on
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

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

#include "core/files.h"
#include "core/os.h"
#include "support.h"

namespace orv::test {

#ifdef _WIN32
inline constexpr char kPathSeparator = ';';
inline constexpr const char* kFakeClaudeFile = "claude.exe";
#else
inline constexpr char kPathSeparator = ':';
inline constexpr const char* kFakeClaudeFile = "claude";
#endif

// The folder that holds the fake CLI and nothing else.
inline std::filesystem::path fake_claude_dir() { return this_program().parent_path() / "fake-claude"; }

// A UTF-8 path as the file seam reads it.
inline std::string path_text(const std::filesystem::path& path) { return files::utf8_of(path); }

// folder first on PATH, before what PATH holds now.
inline std::string path_with(const std::filesystem::path& folder) {
  return path_text(folder) + kPathSeparator + os::env("PATH").value_or("");
}

// What can be read of file; "" when it cannot be opened. A file another
// process still writes (a /proc file of one that exits, a record being made)
// ends where the read failed.
inline std::string read_all(const std::string& file) {
  std::ifstream in(files::path_from_utf8(file), std::ios::binary);
  if (!in) return {};
  std::string out;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) out.append(buffer, static_cast<size_t>(in.gcount()));
  return out;
}

// A text unlikely to appear in any other process's command line or file name,
// which the fake's helpers carry (FAKE_CLAUDE_MARKER), so they can be found
// again.
inline std::string unique_marker() {
  static std::atomic<int> counter{0};
#ifdef _WIN32
  const unsigned long pid = ::GetCurrentProcessId();
#else
  const long pid = ::getpid();
#endif
  return "777777." + std::to_string(pid) + "0" + std::to_string(counter++) + "1";
}

#ifdef _WIN32

// Running processes whose program's file name holds marker (on Windows the
// fake puts it there: a snapshot shows no other process's command line).
inline std::vector<int> live_with_marker(const std::string& marker) {
  std::vector<int> out;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return out;
  const std::wstring wide_marker = wide(marker);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (std::wstring_view(entry.szExeFile).find(wide_marker) == std::wstring_view::npos) continue;
    // One that has ended but is still held open is not running.
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID);
    if (!process) continue;
    if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) out.push_back(static_cast<int>(entry.th32ProcessID));
    ::CloseHandle(process);
  }
  ::CloseHandle(snapshot);
  return out;
}

// Ends a process at once.
inline void kill_process(int pid) {
  const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (!process) return;
  ::TerminateProcess(process, 137);
  ::CloseHandle(process);
}

// Waits a while for a process to end (not for it to be reaped).
inline void wait_until_ended(int pid, std::chrono::milliseconds limit) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process) return;
  ::WaitForSingleObject(process, static_cast<DWORD>(limit.count()));
  ::CloseHandle(process);
}

// The folders of the system's own programs, which hold no claude.
inline std::string path_without_claude() {
  wchar_t system[MAX_PATH] = {};
  wchar_t windows[MAX_PATH] = {};
  ::GetSystemDirectoryW(system, MAX_PATH);
  ::GetWindowsDirectoryW(windows, MAX_PATH);
  return path_text(system) + ";" + path_text(windows);
}

#else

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

inline void kill_process(int pid) { ::kill(pid, SIGKILL); }

// Waits a while for a process to end: until it is a zombie, not reaped.
inline void wait_until_ended(int pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (read_all("/proc/" + std::to_string(pid) + "/stat").find(") Z ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// PATH without any claude on it.
inline std::string path_without_claude() { return "/usr/bin:/bin"; }

#endif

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

// Ends whatever carries marker.
inline void kill_marked(const std::string& marker) {
  for (int pid : live_with_marker(marker)) kill_process(pid);
}

// Kills whatever still carries the marker when the test ends, so that a failing
// test leaves no sleeper behind holding the test runner's pipes. On Windows it
// then removes the fake's copy of itself named after the marker, once no
// helper holds it any more.
class MarkedCleanup {
 public:
  explicit MarkedCleanup(std::string marker) : marker_(std::move(marker)) {}
  ~MarkedCleanup() {
    kill_marked(marker_);
#ifdef _WIN32
    const auto copy = fake_claude_dir().parent_path() / "fake-claude-helpers" /
                      files::path_from_utf8("claude-helper-" + marker_ + ".exe");
    for (int i = 0; i < 200 && std::filesystem::exists(copy) && !::DeleteFileW(copy.c_str()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
#endif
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
    for (const auto& [name, old] : saved_) set_env(name.c_str(), old ? old->c_str() : nullptr);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::string& value) {
    remember(name);
    set_env(name.c_str(), value.c_str());
  }
  void unset(const std::string& name) {
    remember(name);
    set_env(name.c_str(), nullptr);
  }

 private:
  void remember(const std::string& name) {
    if (!saved_.count(name)) saved_[name] = os::env(name);
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// Puts into folder a CLI named the way an npm install names it, which runs
// the fake: on Windows a `claude.cmd` that hands on its arguments with %*, as
// npm's launchers do; on POSIX a link named `claude`. Returns the file.
inline std::filesystem::path write_npm_style_launcher(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
#ifdef _WIN32
  const auto file = folder / "claude.cmd";
  EXPECT_TRUE(
      files::write_file(file, "@ECHO off\r\n\"" + path_text(fake_claude_dir() / kFakeClaudeFile) + "\" %*\r\n"));
#else
  const auto file = folder / "claude";
  std::filesystem::create_symlink(fake_claude_dir() / kFakeClaudeFile, file);
#endif
  return file;
}

// The fake CLI first on PATH, recording into a folder of its own.
class FakeClaude {
 public:
  explicit FakeClaude(const std::filesystem::path& record_dir, const std::string& scenario = "stream-ok")
      : record_(record_dir) {
    env_.set("PATH", path_with(fake_claude_dir()));
    env_.set("FAKE_CLAUDE_RECORD", path_text(record_));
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
    const std::string all = read_all(path_text(record_ / "argv"));
    size_t start = 0;
    for (size_t nul; (nul = all.find('\0', start)) != std::string::npos; start = nul + 1) {
      out.push_back(all.substr(start, nul - start));
    }
    return out;
  }
  std::string cwd() const { return read_all(path_text(record_ / "cwd")); }
  std::string stdin_bytes() const { return read_all(path_text(record_ / "stdin")); }
  bool ran() const { return std::filesystem::exists(record_ / "argv"); }

 private:
  std::filesystem::path record_;
  ScopedEnv env_;
};

#ifdef _WIN32

// The peak working set of this process, in bytes; 0 when unknown.
inline size_t peak_memory_bytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  return ::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters) ? counters.PeakWorkingSetSize : 0;
}

// Windows keeps the peak for the life of the process: a measurement sees
// what came before it too.
inline void reset_peak_memory() {}

inline size_t resident_memory_bytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  return ::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters) ? counters.WorkingSetSize : 0;
}

#else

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

#endif

}  // namespace orv::test
