#include "harness/relay.h"

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"

namespace orv {

Json TurnResult::to_json() const {
  Json out = Json::object();
  out["session_id"] = session_id ? Json(*session_id) : Json(nullptr);
  out["ok"] = ok;
  out["error"] = error ? Json(*error) : Json(nullptr);
  return out;
}

void relay_line(std::string_view line, TurnResult& state, std::string_view event, EventSink& events) {
  if (text::trim(line).empty()) return;
  auto parsed = parse_json(line);
  if (!parsed) {
    // Not a stream event (a stray line, or nesting no event has): nothing to relay.
    log::debug("relay", "skipped a stream line: ", cli_output_excerpt(parsed.error()));
    return;
  }
  Json& value = *parsed;

  if (value.is_object()) {
    if (auto id = value.find("session_id"); id != value.end() && id->is_string()) {
      state.session_id = id->get<std::string>();
    }
    if (auto type = value.find("type"); type != value.end() && type->is_string() && *type == "result") {
      const auto is_error = value.find("is_error");
      state.ok = is_error != value.end() && is_error->is_boolean() && !is_error->get<bool>();
      if (!state.ok) {
        const auto result = value.find("result");
        state.error =
            result != value.end() && result->is_string() ? std::optional(result->get<std::string>()) : std::nullopt;
      }
    }
  }
  (void)events.emit(event, value);
}

bool relay_stream(LineReader& reader, TurnResult& state, std::string_view event, EventSink& events,
                  std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    switch (reader.next(deadline)) {
      case LineReader::Next::Line:
        relay_line(reader.line(), state, event, events);
        break;
      case LineReader::Next::TooLong:
        log::debug("relay", "skipped a stream line longer than ", size_text(reader.max_line()));
        break;
      case LineReader::Next::End:
      case LineReader::Next::Error:
        return true;
      case LineReader::Next::TimedOut:
        return false;
    }
  }
}

namespace {

// After a read error the tool may still be writing; keep its pipe flowing so
// it can finish (and be waited for) instead of blocking on a full pipe, but
// only until the turn's deadline: a tool that writes on without end is ended
// there. False when the deadline came first.
bool drain(Stream& stream, std::chrono::steady_clock::time_point deadline) {
  char chunk[65536];
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    const auto read = stream.read(chunk, deadline);
    if (read.status == Stream::Status::Data) continue;
    if (read.status == Stream::Status::End) return true;
    // The deadline, or a pipe that cannot be read at all: waiting for the
    // tool could then last for ever, so it is ended.
    return false;
  }
}

}  // namespace

Result<TurnLaunch> turn_launch(ProcessLauncher& processes, const TurnRequest& request) {
  if (auto written = files::write_file(request.persona_file, request.persona); !written) {
    return std::move(written).take_error();
  }
  TurnLaunch launch{.args = {"-p", "--output-format", "stream-json", "--verbose"}, .working_dir = request.working_dir};
  launch.args.insert(launch.args.end(), request.args.begin(), request.args.end());
  launch.args.insert(launch.args.end(), {"--append-system-prompt-file", files::utf8_of(request.persona_file)});
  if (request.session_id && !request.session_id->empty()) {
    launch.args.insert(launch.args.end(), {"--resume", *request.session_id});
  }
  if (model_applies(request.model)) launch.args.insert(launch.args.end(), {"--model", *request.model});
  for (auto& a :
       tool_limit_args(request.built_in_tools, request.no_user_tool_servers, cli_knows_tools_option(processes))) {
    launch.args.push_back(std::move(a));
  }
  return launch;
}

Result<TurnResult> run_turn(ProcessLauncher& processes, const TurnLaunch& launch, std::string_view message,
                            std::optional<std::string> session_id, const RelaySettings& settings, EventSink& events) {
  auto child = processes.launch_claude(launch.args, LaunchOptions{.working_dir = launch.working_dir});
  if (!child) return Error{"spawn failed: " + child.error()};

  // A turn that cannot begin leaves nothing running behind it.
  Stream in = child->take_stdin();
  if (!in) {
    child->kill_and_wait();
    return Error{"no stdin"};
  }
  if (auto fed = feed_stdin(std::move(in), message); !fed) {
    child->kill_and_wait();
    return std::move(fed).take_error();
  }
  Stream out = child->take_stdout();
  if (!out) {
    child->kill_and_wait();
    return Error{"no stdout"};
  }

  TurnResult state{.session_id = std::move(session_id)};
  LineReader reader(out);
  const auto deadline = std::chrono::steady_clock::now() + settings.limit;
  if (relay_stream(reader, state, settings.event, events, deadline)) {
    if (drain(out, deadline)) {
      (void)child->wait();
    } else {
      child->kill_and_wait();
    }
    return state;
  }
  child->kill_and_wait();
  return TurnResult{.session_id = std::move(state.session_id), .ok = false, .error = settings.timeout_text};
}

}  // namespace orv
