// The running program's own file.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace orv::win {

// Any thread. Its full path, as the system started it.
Result<std::filesystem::path> running_executable();

}  // namespace orv::win
