// The harness commands' inner steps, with their time limits as parameters.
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

struct AppConfig;
struct Services;

inline constexpr std::string_view kMcpConfigFile = "orvaneos-mcp.json";
inline constexpr std::string_view kPimPersonaFile = "pim-persona.txt";
inline constexpr std::string_view kStudioSystemFile = "studio-system.txt";

// Whether anything (a file, a folder, even a dangling link) has that name.
bool entry_exists(const std::filesystem::path& path);

// {installed, version, token_saved}. Never fails.
Json harness_status_record(ProcessLauncher& processes, const std::filesystem::path& config_dir);

// The tool-server configuration document: keys in ascending order at every
// level, two-space indentation, ": " between key and value, no final newline.
std::string mcp_config_document(std::string_view endpoint, std::string_view token);

// Checks and stores a pasted connection token (trimmed) in orvaneos-mcp.json,
// mode 0600, inside a 0700 configuration folder.
Status save_connection_token(const AppConfig& config, const std::filesystem::path& config_dir, std::string_view token);

// Pim's persona prompt, byte for byte.
std::string_view pim_persona();

// One of Pim's turns with the given time limit (the command uses 300 s).
Result<TurnResult> pim_turn(Services& services, std::string_view message, std::optional<std::string> session_id,
                            const std::optional<std::string>& model, std::chrono::milliseconds limit);

}  // namespace orv
