// The running program's file on Linux, found through /proc/self/exe.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace orv::posix {

// The running program's file (/proc/self/exe resolved), also after an update
// was renamed over it. Any thread.
Result<std::filesystem::path> running_executable();

// The file a /proc/self/exe link text names, also after it was replaced.
std::filesystem::path executable_from_link(std::string link);

}  // namespace orv::posix
