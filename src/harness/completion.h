// One-shot completions: a system and a user prompt in, one answer out, with a
// time limit, token counts and cancellation through the running-process slot.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "harness/brain_cancel.h"
#include "lib/process.h"

namespace orv {

struct CompletionResult {
  bool ok = false;
  std::string text{};
  uint64_t input_tokens = 0;  // input, cache-read and cache-creation tokens together
  uint64_t output_tokens = 0;
  std::optional<std::string> error{};

  Json to_json() const;  // {ok, text, input_tokens, output_tokens, error}
};

// The CLI's JSON output (whole standard output) as a result.
CompletionResult parse_completion(std::string_view output);

// The time limit of a call: the given seconds kept within 60..1800, or 600.
std::chrono::seconds completion_limit(std::optional<uint64_t> timeout_secs);

struct CompletionRequest {
  std::filesystem::path config_dir{};  // holds studio-system.txt
  std::filesystem::path work_dir{};    // the tool runs there: private and empty (Paths::completion_work_dir)
  std::string system_prompt{};
  std::string user_prompt{};
  std::optional<std::string> model{};
  std::chrono::seconds limit{};
};

// Makes the completions' working folder if it is missing and leaves it mode
// 0700; refuses, naming the folder, one that is no folder of this user's (a
// link included) or cannot be made private.
Status prepare_completion_work_dir(const std::filesystem::path& dir);

// Runs one completion, its process id in the slot while it runs. Rejects with
// "Empty prompt.", a file error, the working folder's refusal, "spawn failed:
// <text>", "no stdin", the text of a failed feed, "no stdout" or "process
// error: <text>"; every other outcome is in the result, an answer larger than
// kMaxCliLineBytes included. Worker threads only: blocks until done.
Result<CompletionResult> run_completion(ProcessLauncher& processes, const CompletionRequest& request,
                                        BrainCancel& slot);

// Ends the process tree of the completion named in the slot, if any, and
// empties the slot. Returns whether there was one. Blocks until it is dead.
bool cancel_completion(ProcessLauncher& processes, BrainCancel& slot);

}  // namespace orv
