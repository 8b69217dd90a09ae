// The recorded vault folder, looked up afresh on every use.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace orv {

// Reads vault.json in the configuration folder. Fails with "No vault chosen
// yet.", the JSON reader's error text, "No vault path stored." or "The chosen
// vault folder no longer exists.".
Result<std::filesystem::path> vault_root(const std::filesystem::path& config_dir);

}  // namespace orv
