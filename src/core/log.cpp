#include "core/log.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/files.h"

namespace orv::log {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms kFolderPerms = fs::perms::owner_all;
constexpr fs::perms kFilePerms = fs::perms::owner_read | fs::perms::owner_write;
constexpr fs::perms kOthers = fs::perms::group_all | fs::perms::others_all;

std::mutex g_mutex;
// The open log file (appending), its name, its limits and how many bytes it
// holds as far as our own writes go; all under g_mutex.
std::ofstream g_file;
fs::path g_path;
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
  const auto now = time_point_cast<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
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

// Opens the log file for appending; false when it cannot be.
bool open_stream(std::ofstream& out, const fs::path& path) {
  out.open(path, std::ios::binary | std::ios::app);
  return out.is_open();
}

// Stops writing the file and says so on standard output. Under g_mutex.
void give_up(std::string_view why) {
  g_file.close();
  print(record_line(
      Level::Error, "log",
      std::string("the log file cannot be kept small (") + std::string(why) + "); logging to standard output only"));
}

// Drops the older half of the file: its newest whole lines take its place,
// behind a line that says so, in one replacement, so a crash meanwhile keeps
// the file as it was. False when that fails; the file is then no longer
// written. Under g_mutex.
bool drop_older_half() {
  g_file.close();
  auto held = files::read_file(g_path);
  if (!held) {
    give_up(held.error());
    return false;
  }
  std::string tail = std::move(held).value();
  const std::uintmax_t keep = g_limits.while_running / 2;
  if (tail.size() > keep) {
    tail.erase(0, tail.size() - static_cast<size_t>(keep));
    const size_t end = tail.find('\n');
    tail.erase(0, end == std::string::npos ? tail.size() : end + 1);
  }
  std::string kept =
      record_line(Level::Info, "log",
                  "older lines dropped: the log file reached " + std::to_string(g_limits.while_running) + " bytes");
  kept += tail;
  if (auto failed = files::replace(g_path, kept, files::Access::Private)) {
    give_up(failed->error.message());
    return false;
  }
  if (!open_stream(g_file, g_path)) {
    give_up("it cannot be opened again");
    return false;
  }
  g_size = kept.size();
  return true;
}

// Under g_mutex.
void write_to_file(const std::string& line) {
  const std::uintmax_t longest = g_limits.while_running / 4;
  const std::string cut = line.size() > longest ? cut_record(line, longest) : std::string();
  const std::string_view record = cut.empty() ? std::string_view(line) : std::string_view(cut);
  if (g_size + record.size() > g_limits.while_running) {
    // What the file really holds: a failed write may have left part of a line.
    std::error_code ec;
    if (const std::uintmax_t size = fs::file_size(g_path, ec); !ec) g_size = size;
    if (g_size + record.size() > g_limits.while_running && !drop_older_half()) return;
  }
  g_file.write(record.data(), static_cast<std::streamsize>(record.size()));
  g_file.flush();
  if (g_file) {
    g_size += record.size();
  } else {
    g_file.clear();
  }
}

// Takes from `path` every right but the user's own; an error when it keeps
// others' rights. Nothing to do where the system keeps no such rights.
std::error_code keep_to_user(const fs::path& path, fs::perms own) {
  std::error_code ec;
  const fs::perms now = fs::status(path, ec).permissions();
  if (ec || (now & kOthers) == fs::perms::none) return ec;
  fs::permissions(path, own, fs::perm_options::replace, ec);
  return ec;
}

}  // namespace

Status open_file(const fs::path& dir, std::string_view file_name, FileLimits limits) {
  std::vector<std::string> warnings;
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);  // making dir tells
  if (const std::error_code made = files::make_private_folder(dir); made && made != std::errc::file_exists) {
    return Error{"cannot create " + files::utf8_of(dir) + ": " + made.message()};
  }
  if (const std::error_code kept = keep_to_user(dir, kFolderPerms)) {
    warnings.push_back("the log folder " + files::utf8_of(dir) + " stays open to others: " + kept.message());
  }

  const fs::path path = dir / files::path_from_utf8(file_name);
  const std::string name = files::utf8_of(path);
  // A new file is made for the user alone before anything is written to it.
  if (const std::error_code made = files::create_new(path, ""); !made) {
    fs::permissions(path, kFilePerms, fs::perm_options::replace, ec);
  } else if (made != std::errc::file_exists) {
    return Error{"cannot open " + name + ": " + made.message()};
  }
  if (const std::error_code kept = keep_to_user(path, kFilePerms)) {
    warnings.push_back("the log file " + name + " stays open to others: " + kept.message());
  }
  std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return Error{"cannot read " + name + ": " + ec.message()};
  // Only ever one log file: one grown too big is emptied, not set aside.
  if (size > limits.at_start) {
    fs::resize_file(path, 0, ec);
    if (ec) return Error{"cannot empty " + name + ": " + ec.message()};
    size = 0;
  }
  std::ofstream file;
  if (!open_stream(file, path)) return Error{"cannot open " + name};
  {
    std::lock_guard lock(g_mutex);
    g_file = std::move(file);
    g_path = path;
    g_limits = limits;
    g_size = size;
  }
  for (const std::string& warning : warnings) warn("log", warning);
  return ok_status();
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
  const std::string line = record_line(level, target, message);
  std::lock_guard lock(g_mutex);
  print(line);
  if (g_file.is_open()) write_to_file(line);
}

}  // namespace orv::log
