/*
 * Handles the commands for the tool's status, the connection token, Pim's turns and one-shot
 * completions. The CommandResult handlers at the end unpack arguments and pass failures on as
 * errors, while the functions above them do the work or hand it to the relay and completion code.
 * A saved token is what links the calls: save_connection_token writes the configuration file,
 * harness_status_record reports that it exists, and pim_turn refuses to start without it.
 * Completions do not check for it, and share a BrainCancel slot with brain_cancel instead.
 */
#include "harness/commands.h"

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "harness/cli.h"
#include "harness/completion.h"
#include "harness/harness.h"
#include "lib/services.h"

namespace orv {

bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  // A failed lookup, such as a parent folder that may not be searched, gives a type other than
  // not_found and sets ec, so without the second test it would count as existing. The && also
  // makes sure ec is read after the call has filled it.
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

Json harness_status_record(ProcessLauncher& processes, const std::filesystem::path& config_dir) {
  // Only the name is looked up: a file with an expired or damaged token still counts as saved.
  const bool token_saved = entry_exists(config_dir / kMcpConfigFile);
  const auto version = probe_version(processes);
  Json out = Json::object();
  out["installed"] = version.has_value();
  out["version"] = version ? Json(*version) : Json(nullptr);
  out["token_saved"] = token_saved;
  return out;
}

std::string mcp_config_document(std::string_view endpoint, std::string_view token) {
  // Inserted in ascending key order; the ordered document keeps it.
  Json server = Json::object();
  server["headers"] = Json::object({{"Authorization", "Bearer " + std::string(token)}});
  server["type"] = "http";
  server["url"] = std::string(endpoint);
  Json doc = Json::object();
  // This key is also the middle part of mcp__orvaneos__* in pim_turn's --allowedTools and in the
  // persona. Renamed here alone, the allowed pattern would no longer match the server's tools.
  doc["mcpServers"] = Json::object({{"orvaneos", std::move(server)}});
  // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
  // would throw.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

Status save_connection_token(const AppConfig& config, const std::filesystem::path& config_dir, std::string_view token) {
  const std::string_view trimmed = text::trim(token);
  // Checks the shape only, without asking the server. The 20 bytes include the prefix, so a
  // 19-byte token is refused even when its prefix is right.
  if (trimmed.size() < 20 || !text::starts_with(trimmed, config.token_prefix)) {
    return Error{"That doesn't look like a OrvaneOS connection token (" + config.token_prefix + "\u2026)."};
  }
  // Both folder steps come before the write, so if either fails, no token has reached the disk.
  if (auto made = files::ensure_private_dir(config_dir); !made) return made;
  if (auto tightened = files::restrict_dir_to_owner(config_dir); !tightened) return tightened;
  if (auto written =
          files::write_private_file(config_dir / kMcpConfigFile, mcp_config_document(config.mcp_endpoint, trimmed));
      !written) {
    return written;
  }
  log::info("harness", "tool-server connection saved");
  return ok_status();
}

std::string_view pim_persona() {
  // Adjacent literals are joined with nothing between them, so each piece must bring its own
  // trailing space or newline. The storage is static, so the returned view stays valid after the
  // call.
  static constexpr std::string_view text =
      "You are Pim \u2014 the executive assistant built into OrvaneOS, the operating system for service businesses. "
      "You are talking to the business's operator inside the OrvaneOS desktop app. This is a business workspace, not "
      "a coding session.\n"
      "\n"
      "How to behave:\n"
      "- Your ONLY tools are the OrvaneOS tools (mcp__orvaneos__*). They are the live system of record: contacts, "
      "deals and pipeline, calendars and appointments, email drafting, review requests, payments, SMS, marketing. "
      "Reach for them FIRST whenever the user asks about their business \u2014 'what's in my pipeline?' means "
      "list_deals, 'book a showing' means the calendar tools, 'follow up with Maria' means search_contacts plus "
      "draft_email.\n"
      "- Never claim you lack access to business data without trying the tools. If the tools genuinely can't answer, "
      "say what you CAN see and offer the closest useful action.\n"
      "- Anything outbound (emails, texts, payment requests) is drafted and queued for the user's approval inside "
      "OrvaneOS \u2014 never claim you sent something yourself.\n"
      "- Never describe yourself as Claude Code, a CLI, or a coding assistant. Do not mention files, repositories, "
      "terminals, scripts, or programming unless the user explicitly brings those up.\n"
      "- Voice: a sharp, warm chief of staff. Plain language, short answers, no markdown headers. Lead with the "
      "answer, then the next action.\n"
      "\n"
      "If asked who or what you are: you're Pim, their executive assistant in OrvaneOS, running on their own AI "
      "subscription.";
  return text;
}

Result<TurnResult> pim_turn(Services& services, std::string_view message, std::optional<std::string> session_id,
                            const std::optional<std::string>& model, std::chrono::milliseconds limit) {
  // Trimming serves this test only; the tool receives the message as it was given.
  if (text::trim(message).empty()) return Error{"Empty message."};
  const auto& dir = services.paths.config_dir;
  const auto mcp_config = dir / kMcpConfigFile;
  if (!entry_exists(mcp_config)) return Error{"Connect your OrvaneOS tools first (paste a connection token)."};

  // The tool server's tools only: no built-in tool. --strict-mcp-config is
  // among the caller's own arguments already.
  auto launch = turn_launch(services.processes,
                            TurnRequest{.args = {"--strict-mcp-config", "--mcp-config", files::utf8_of(mcp_config),
                                                 "--allowedTools", "mcp__orvaneos__*"},
                                        .persona_file = dir / kPimPersonaFile,
                                        .persona = pim_persona(),
                                        .session_id = session_id,
                                        .model = model,
                                        .built_in_tools = "",
                                        .no_user_tool_servers = false,
                                        .working_dir = dir});
  if (!launch) return std::move(launch).take_error();

  // session_id may be moved now because turn_launch has already put it into the --resume argument.
  // Here it is the starting value of the result's id, kept unless the stream names another. The
  // timeout text is fixed and matches the 300 s from send_turn, so change the two together.
  return run_turn(
      services.processes, *launch, message, std::move(session_id),
      RelaySettings{
          .event = "local-pim://event", .limit = limit, .timeout_text = "The turn timed out after 5 minutes."},
      services.events);
}

CommandResult harness_status(const Args&, const Call&, Services& services) {
  return harness_status_record(services.processes, services.paths.config_dir);
}

CommandResult save_mcp_token(const Args& args, const Call&, Services& services) {
  if (auto saved = save_connection_token(services.config, services.paths.config_dir, args.string("token")); !saved) {
    return std::move(saved).take_error();
  }
  // Success has no data to return, so the command answers with JSON null.
  return nullptr;
}

CommandResult send_turn(const Args& args, const Call&, Services& services) {
  auto result = pim_turn(services, args.string("message"), args.opt_string("sessionId"), args.opt_string("model"),
                         std::chrono::seconds(300));
  // Only a turn that could not be started or fed ends here. A timeout or an error reported by the
  // tool comes back as a normal record with ok false.
  if (!result) return std::move(result).take_error();
  return result->to_json();
}

CommandResult brain_complete(const Args& args, const Call&, Services& services, BrainCancel& cancel) {
  // Blocks until the completion ends, so a cancel has to come from another thread.
  // completion_limit bounds the time: 10 becomes 60 s, 5000 becomes 1800 s, and no value means 600
  // s.
  auto result = run_completion(services.processes,
                               CompletionRequest{.config_dir = services.paths.config_dir,
                                                 .work_dir = services.paths.completion_work_dir,
                                                 .system_prompt = args.string("systemPrompt"),
                                                 .user_prompt = args.string("userPrompt"),
                                                 .model = args.opt_string("model"),
                                                 .limit = completion_limit(args.opt_uint("timeoutSecs"))},
                               cancel);
  if (!result) return std::move(result).take_error();
  return result->to_json();
}

CommandResult brain_cancel(const Args&, const Call&, Services& services, BrainCancel& cancel) {
  // True when the slot held a process id. Taking the id empties the slot, so a second cancel in a
  // row gives false unless a new completion has started.
  return Json(cancel_completion(services.processes, cancel));
}

}  // namespace orv
