#include "vault/vault_chat.h"

#include "core/files.h"
#include "core/text.h"
#include "harness/cli.h"
#include "lib/paths.h"
#include "lib/services.h"
#include "vault/commands.h"
#include "vault/vault_root.h"

namespace orv {

std::string_view vault_persona() {
  // Static storage lets the returned view outlive the call.
  static constexpr std::string_view text =
      "You are the keeper of the user's personal knowledge vault \u2014 a folder of Markdown files (an "
      "Obsidian-style 'second brain') on their own machine. You can read, create, edit, and organize the Markdown "
      "files in THIS folder using your file tools, and only this folder.\n"
      "\n"
      "How to work:\n"
      "- Help the user capture thoughts, organize and summarize notes, and connect related ideas. When you create or "
      "edit notes, write clean Markdown: a clear '# Title' heading, short sections, and [[wikilinks]] to connect "
      "related notes (Obsidian style).\n"
      "- Prefer doing the work IN the files (create/edit them) over pasting long text into chat. In chat, be "
      "concise: say what you captured or changed, and where.\n"
      "- Never touch files outside this folder. Treat the vault as the source of truth.\n"
      "- This is a personal notes workspace, not a coding session \u2014 don't talk about repos, terminals, or "
      "programming unless the user does.";
  return text;
}

Result<TurnResult> vault_turn(Services& services, std::string_view message, std::optional<std::string> session_id,
                              const std::optional<std::string>& model, std::chrono::milliseconds limit) {
  if (text::trim(message).empty()) return Error{"Empty message."};
  auto root = vault_root(services.paths.config_dir);
  if (!root) return std::move(root).take_error();

  const auto& dir = services.paths.config_dir;
  if (auto made = files::ensure_private_dir(dir); !made) return std::move(made).take_error();
  // Notes may hold text clipped from anywhere: the file tools and nothing else.
  auto launch =
      turn_launch(services.processes, TurnRequest{.args = {"--add-dir", text::utf8_lossy(files::utf8_of(*root)),
                                                           "--allowedTools", std::string(kVaultFileTools)},
                                                  .persona_file = dir / "vault-persona.txt",
                                                  .persona = vault_persona(),
                                                  .session_id = session_id,
                                                  .model = model,
                                                  .built_in_tools = kVaultFileTools,
                                                  .no_user_tool_servers = true,
                                                  .working_dir = *root});
  if (!launch) return std::move(launch).take_error();

  return run_turn(services.processes, *launch, message, std::move(session_id),
                  RelaySettings{.event = "vault://event", .limit = limit, .timeout_text = "The notes turn timed out."},
                  services.events);
}

Json vault_status_record(ProcessLauncher& processes, const std::filesystem::path& config_dir) {
  const auto root = vault_root(config_dir);
  Json out = Json::object();
  out["path"] = root ? Json(text::utf8_lossy(files::utf8_of(*root))) : Json(nullptr);
  out["installed"] = probe_version(processes).has_value();
  return out;
}

CommandResult vault_status(const Args&, const Call&, Services& services) {
  return vault_status_record(services.processes, services.paths.config_dir);
}

CommandResult vault_chat(const Args& args, const Call&, Services& services) {
  // 600 seconds gives a turn ten minutes before the timeout text applies.
  auto result = vault_turn(services, args.string("message"), args.opt_string("sessionId"), args.opt_string("model"),
                           std::chrono::seconds(600));
  if (!result) return std::move(result).take_error();
  return result->to_json();
}

}  // namespace orv
