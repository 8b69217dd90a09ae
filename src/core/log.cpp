/*
 * Turns each record into one UTC-stamped line and sends it to standard output, the log file or
 * both. One mutex guards the file and the stdout flag, so lines from different threads do not mix.
 * Until open_file succeeds, no record reaches a file.
 */
#include "core/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>

namespace orv::log {
namespace {

std::mutex g_mutex;
std::ofstream g_file;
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
  // The part within the second: 1700000000123 % 1000 gives 123.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

}  // namespace

bool open_file(const std::filesystem::path& dir, std::string_view file_name, std::uintmax_t max_bytes) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const auto path = dir / std::string(file_name);
  const auto size = std::filesystem::file_size(path, ec);
  // A missing file sets ec, so it is opened for appending, which creates it. The size is checked
  // only here; the file can outgrow max_bytes afterwards.
  const bool too_big = !ec && size > max_bytes;
  std::lock_guard lock(g_mutex);
  // Opening a stream that is already open fails, so a second call must close the earlier file
  // first.
  g_file.close();
  g_file.open(path, too_big ? std::ios::out | std::ios::trunc : std::ios::out | std::ios::app);
  return g_file.is_open();
}

void close_file() {
  std::lock_guard lock(g_mutex);
  g_file.close();
}

void set_stdout(bool enabled) {
  std::lock_guard lock(g_mutex);
  g_stdout = enabled;
}

void write(Level level, std::string_view target, std::string_view message) {
  // Built before taking the lock to keep the hold short, so lines may land slightly out of time
  // order.
  std::string line = timestamp();
  line += ' ';
  line += level_name(level);
  line += " [";
  line += target;
  line += "] ";
  line += message;
  line += '\n';
  std::lock_guard lock(g_mutex);
  if (g_stdout) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  if (g_file.is_open()) {
    g_file << line;
    g_file.flush();
  }
}

}  // namespace orv::log
