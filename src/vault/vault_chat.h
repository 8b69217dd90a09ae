// The agent chat confined to the vault folder, and the vault's status.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "harness/relay.h"

namespace orv {

struct Services;

// The built-in tools a vault chat may use: its file tools.
inline constexpr std::string_view kVaultFileTools = "Read,Edit,Write,MultiEdit,Glob,Grep,LS";

// The vault persona prompt, byte for byte.
std::string_view vault_persona();

// One vault chat with the given time limit (the command uses 600 s).
Result<TurnResult> vault_turn(Services& services, std::string_view message, std::optional<std::string> session_id,
                              const std::optional<std::string>& model, std::chrono::milliseconds limit);

// {path, installed}. Never fails.
Json vault_status_record(ProcessLauncher& processes, const std::filesystem::path& config_dir);

}  // namespace orv
