// The program's log: every record from trace upwards goes to standard output
// and to one log file. Thread-safe. Never pass secrets (tokens, Authorization
// headers) to it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string_view>

#include "core/result.h"

namespace orv::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// What the log file may hold. The defaults are the program's.
struct FileLimits {
  // A file larger than this when it is opened is replaced by an empty one.
  std::uintmax_t at_start = 40000;
  // While the program runs, a record that would take the file past this
  // first drops the file's older half in place (whole lines, the newest kept)
  // behind a line that says so, so the file stays the one log file and never
  // holds more than this. One record is written to the file with at most a
  // quarter of it. A page can make the program log as fast as it can call;
  // a megabyte is thousands of lines of context and nothing on any disk.
  std::uintmax_t while_running = 1024 * 1024;
};

// Opens <dir>/<file_name> for the records that follow, creating the folder
// (and its missing parents). The folder gets mode 0700 and the file 0600, also
// when they exist with a wider mode: the log is the user's own. One whose mode
// cannot be narrowed (someone else owns it) is still used, and the first
// record says so. The error, the operating system's text, when the file
// cannot be opened; logging then goes on to standard output only.
Status open_file(const std::filesystem::path& dir, std::string_view file_name, FileLimits limits = {});
void close_file();

// Standard output can be silenced (unit tests); the file is unaffected.
void set_stdout(bool enabled);

void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void at(Level level, std::string_view target, const A&... parts) {
  std::ostringstream s;
  (s << ... << parts);
  write(level, target, s.str());
}
template <class... A>
void trace(std::string_view target, const A&... parts) {
  at(Level::Trace, target, parts...);
}
template <class... A>
void debug(std::string_view target, const A&... parts) {
  at(Level::Debug, target, parts...);
}
template <class... A>
void info(std::string_view target, const A&... parts) {
  at(Level::Info, target, parts...);
}
template <class... A>
void warn(std::string_view target, const A&... parts) {
  at(Level::Warn, target, parts...);
}
template <class... A>
void error(std::string_view target, const A&... parts) {
  at(Level::Error, target, parts...);
}

}  // namespace orv::log
