#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "core/fd.h"
#include "core/os_error.h"

namespace orv::log {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

std::mutex g_mutex;
// The open log file (O_APPEND), its limits and how many bytes it holds as far
// as our own writes go; all under g_mutex.
UniqueFd g_file;
FileLimits g_limits;
std::uintmax_t g_size = 0;
bool g_stdout = true;

const char* level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "?";
}

std::string timestamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

std::string record_line(Level level, std::string_view target, std::string_view message) {
  std::string line = timestamp();
  line += ' ';
  line += level_name(level);
  line += " [";
  line += target;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

void print(std::string_view line) {
  if (!g_stdout) return;
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// A record longer than `limit` keeps its start (cut at a character's
// boundary) and says how much of it was left out.
std::string cut_record(std::string_view line, std::uintmax_t limit) {
  const std::string left_out = std::to_string(line.size()) + " bytes";
  const std::string marker = "… (record of " + left_out + " cut)\n";
  size_t keep = limit > marker.size() ? static_cast<size_t>(limit - marker.size()) : 0;
  while (keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0) == 0x80) --keep;
  return std::string(line.substr(0, keep)) + marker;
}

// Reads up to `size` bytes of the file from `offset`; what it got.
std::string read_at(int fd, std::uintmax_t offset, std::uintmax_t size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// Drops the older half of the file in place: its newest whole lines move to
// its start behind a line that says so. False when the file cannot be cut
// short; it is then no longer written. Under g_mutex.
bool drop_older_half() {
  const int fd = g_file.get();
  const std::uintmax_t keep = g_limits.while_running / 2;
  const std::uintmax_t from = g_size > keep ? g_size - keep : 0;
  std::string tail = read_at(fd, from, g_size - from);
  if (from > 0) {
    const size_t end = tail.find('\n');
    tail.erase(0, end == std::string::npos ? tail.size() : end + 1);
  }
  // With O_APPEND every write lands at the end, so the kept lines are
  // written again into the emptied file.
  if (::ftruncate(fd, 0) != 0) {
    const std::string why = os_error_text();
    g_file.reset();
    print(record_line(Level::Error, "log",
                      "the log file cannot be kept small (" + why + "); logging to standard output only"));
    return false;
  }
  std::string kept =
      record_line(Level::Info, "log",
                  "older lines dropped: the log file reached " + std::to_string(g_limits.while_running) + " bytes");
  kept += tail;
  g_size = write_all(fd, kept) ? 0 : kept.size();
  return true;
}

// Under g_mutex.
void write_to_file(const std::string& line) {
  const std::uintmax_t longest = g_limits.while_running / 4;
  const std::string cut = line.size() > longest ? cut_record(line, longest) : std::string();
  const std::string_view record = cut.empty() ? std::string_view(line) : std::string_view(cut);
  if (g_size + record.size() > g_limits.while_running) {
    // What the file really holds: a failed write may have left part of a line.
    struct stat st {};
    if (::fstat(g_file.get(), &st) == 0) g_size = static_cast<std::uintmax_t>(st.st_size);
    if (g_size + record.size() > g_limits.while_running && !drop_older_half()) return;
  }
  if (!write_all(g_file.get(), record)) g_size += record.size();
}

}  // namespace

Status open_file(const std::filesystem::path& dir, std::string_view file_name, FileLimits limits) {
  std::vector<std::string> warnings;
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);  // mkdir tells
  if (::mkdir(dir.c_str(), kFolderMode) != 0 && errno != EEXIST) {
    return Error{"cannot create " + dir.string() + ": " + os_error_text()};
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 077) != 0 && ::chmod(dir.c_str(), st.st_mode & 07700) != 0) {
    warnings.push_back("the log folder " + dir.string() + " stays open to others: " + os_error_text());
  }

  const std::filesystem::path path = dir / std::string(file_name);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode));
  if (!fd) return Error{"cannot open " + path.string() + ": " + os_error_text()};
  if (::fstat(fd.get(), &st) != 0) return Error{"cannot read " + path.string() + ": " + os_error_text()};
  if ((st.st_mode & 07777) != kFileMode && ::fchmod(fd.get(), kFileMode) != 0) {
    warnings.push_back("the log file " + path.string() + " stays open to others: " + os_error_text());
  }
  std::uintmax_t size = static_cast<std::uintmax_t>(st.st_size);
  // Only ever one log file: one grown too big is emptied, not set aside.
  if (size > limits.at_start) {
    if (::ftruncate(fd.get(), 0) != 0) return Error{"cannot empty " + path.string() + ": " + os_error_text()};
    size = 0;
  }
  {
    std::lock_guard lock(g_mutex);
    g_file = std::move(fd);
    g_limits = limits;
    g_size = size;
  }
  for (const std::string& warning : warnings) warn("log", warning);
  return ok_status();
}

void close_file() {
  std::lock_guard lock(g_mutex);
  g_file.reset();
}

void set_stdout(bool enabled) {
  std::lock_guard lock(g_mutex);
  g_stdout = enabled;
}

void write(Level level, std::string_view target, std::string_view message) {
  const std::string line = record_line(level, target, message);
  std::lock_guard lock(g_mutex);
  print(line);
  if (g_file) write_to_file(line);
}

}  // namespace orv::log
