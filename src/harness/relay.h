// Conversational turns with the CLI: one launch, the message on standard
// input, and every stream line relayed as an event until the stream ends or
// the time limit runs out. Pim's turns and the vault chat differ only in their
// arguments, working folder, event name, limit and time-out text.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "harness/cli.h"
#include "lib/events.h"

namespace orv {

// The state the stream builds up, and the command's result.
struct TurnResult {
  std::optional<std::string> session_id{};  // the last one the stream carried, else the one passed in
  bool ok = false;                          // true only when the closing line reported success
  std::optional<std::string> error{};

  Json to_json() const;  // {session_id, ok, error}
};

struct RelaySettings {
  std::string event{};                // "local-pim://event" or "vault://event"
  std::chrono::milliseconds limit{};  // counted from the end of the feed
  std::string timeout_text{};         // the error of a turn that ran out of time
};

struct TurnLaunch {
  std::vector<std::string> args{};
  std::filesystem::path working_dir{};
};

// What differs between the callers' turns.
struct TurnRequest {
  std::vector<std::string> args{};       // the caller's own, after the stream options
  std::filesystem::path persona_file{};  // written with persona, then named to the CLI
  std::string_view persona{};
  std::optional<std::string> session_id{};  // resumed when not empty
  std::optional<std::string> model{};       // named when model_applies()
  std::string_view built_in_tools{};        // as tool_limit_args() takes them
  bool no_user_tool_servers = false;        // as tool_limit_args() takes it
  std::filesystem::path working_dir{};
};

// Writes the persona file and gives the launch of one turn: `-p
// --output-format stream-json --verbose`, the caller's arguments,
// `--append-system-prompt-file <persona file>`, `--resume <id>`, `--model
// <name>`, then the tool limits for the CLI on PATH. The error is the
// persona file's. Worker threads only: may wait for the CLI's --help.
Result<TurnLaunch> turn_launch(ProcessLauncher& processes, const TurnRequest& request);

// Examines one stream line and broadcasts it. Blank lines and lines that are
// not one JSON value are neither examined nor broadcast.
void relay_line(std::string_view line, TurnResult& state, std::string_view event, EventSink& events);

// Relays lines until the stream ends or cannot be read further (true), or the
// deadline passes (false). A line past the reader's bound is skipped and
// logged, and the lines after it are relayed as usual.
bool relay_stream(LineReader& reader, TurnResult& state, std::string_view event, EventSink& events,
                  std::chrono::steady_clock::time_point deadline);

// Runs one turn. Rejects, in this order, with "spawn failed: <text>", "no
// stdin", the text of a failed feed or "no stdout"; every later outcome, a
// time-out included, is in the result. The time-out ends the whole process
// tree, as does a tool still writing at the deadline after its stream could
// not be read further. Worker threads only: blocks until the turn is over.
Result<TurnResult> run_turn(ProcessLauncher& processes, const TurnLaunch& launch, std::string_view message,
                            std::optional<std::string> session_id, const RelaySettings& settings, EventSink& events);

}  // namespace orv
