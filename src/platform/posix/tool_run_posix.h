// Running a system tool to its end and collecting what it printed: the update
// installation's pkexec, dpkg-deb and apt-get.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace orv::posix {

struct ToolRun {
  std::optional<int> exit_code;  // nothing when a signal ended it
  std::string output;            // standard output and standard error, interleaved
};

// Starts argv[0] (a full path) with exactly env as its environment and
// /dev/null as its input, waits for it and returns what it printed. An error
// only when it could not be started or waited for. Any thread.
Result<ToolRun> run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// The last lines of a tool's output, for an error text.
std::string last_lines(const std::string& output, size_t lines);

}  // namespace orv::posix
