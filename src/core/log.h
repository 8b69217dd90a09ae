// The program's log: every record from trace upwards goes to standard output
// and to one log file. Thread-safe. Never pass secrets (tokens, Authorization
// headers) to it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string_view>

namespace orv::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// Opens <dir>/<file_name>, creating the folder. A file larger than max_bytes is
// replaced by an empty one first, so there is only ever one log file. Returns
// false (and keeps logging to standard output) when the file cannot be opened.
bool open_file(const std::filesystem::path& dir, std::string_view file_name, std::uintmax_t max_bytes = 40000);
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
