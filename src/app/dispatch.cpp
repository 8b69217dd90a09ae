/*
 * Finds a command by name, checks that the caller may use it, and runs it. Raw bodies are parsed
 * and then take the same path as ready arguments, except JSON nested too deep, which is refused on
 * the spot. Sync commands run and reply on the calling thread; async ones run on the pool and post
 * their reply through the UI executor. Workers never touch the call log, which has no lock. Fill
 * the registry before dispatching: tasks hold pointers into its vector, which a later add could
 * move.
 */
#include "app/dispatch.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/managed_state.h"
#include "core/log.h"
#include "core/text.h"
#include "lib/services.h"

namespace orv {
namespace {

// A refused name is whatever the page put in its request's path.
constexpr size_t kLoggedNameLength = 64;

std::string logged_name(std::string_view name) {
  // A code point takes at most 4 bytes.
  const std::string_view head = name.substr(0, 4 * kLoggedNameLength + 4);
  const std::string valid = text::utf8_lossy(head);
  const std::string_view cut = text::first_code_points(valid, kLoggedNameLength);
  // Either cut counts: 65 letters fit in head's 260 bytes but lose one to the code point limit, so
  // they get the ellipsis, while 64 letters stay as they are.
  const bool whole = head.size() == name.size() && cut.size() == valid.size();
  return std::string(cut) + (whole ? "" : "…");
}

}  // namespace

bool CallLog::admit(log::Level level, const std::string& subject, Clock::time_point now) {
  auto it = kinds_.find(subject);
  if (it == kinds_.end()) {
    it = kinds_.emplace(subject, Kind{}).first;
    it->second.start = now;
  }
  Kind& kind = it->second;
  kind.level = level;
  // With a burst of 100 and a window of 10 s, 250 calls from t = 0 log 100 and count 150. A next
  // call at t = 12 logs that count and, as 12 < 20, is itself only counted; had it come at t = 25,
  // it would be logged on its own.
  if (now - kind.start >= limits_.window) {
    if (kind.unlogged > 0) log_count(subject, kind);
    // A flood goes on when its next window follows at once.
    kind.counting_only = kind.calls > limits_.burst && now - kind.start < 2 * limits_.window;
    // Reset only after the line above has used the old start and call count. The new window begins
    // at this call.
    kind.start = now;
    kind.calls = 0;
  }
  ++kind.calls;
  if (!kind.counting_only && kind.calls <= limits_.burst) return true;
  if (kind.unlogged++ == 0) kind.first_unlogged = now;
  kind.last_unlogged = now;
  return false;
}

void CallLog::flush() {
  for (auto& [subject, kind] : kinds_) {
    if (kind.unlogged > 0) log_count(subject, kind);
  }
}

// The span runs from the first to the last unlogged call, not over the whole window; a single call
// gives 0.0. Call it only when unlogged is above zero, as the two times are set only then.
void CallLog::log_count(const std::string& subject, Kind& kind) {
  const double seconds = std::chrono::duration<double>(kind.last_unlogged - kind.first_unlogged).count();
  char span[32];
  std::snprintf(span, sizeof span, "%.1f", seconds);
  log::at(kind.level, "dispatch", subject, ": ", kind.unlogged, " more in ", span, " s, not logged one by one");
  kind.unlogged = 0;
}

Status CommandRegistry::add(Command command) {
  if (find(command.name)) return Error{"duplicate command " + std::string(command.name)};
  commands_.push_back(std::move(command));
  return ok_status();
}

const Command* CommandRegistry::find(std::string_view name) const {
  for (const Command& c : commands_) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

CommandRegistry build_registry() {
  CommandRegistry registry;
  for (const auto* table : {&command_table(), &facility_table()}) {
    for (const Command& c : *table) {
      if (auto added = registry.add(c); !added) throw std::logic_error(added.error());
    }
  }
  return registry;
}

Dispatcher::Dispatcher(const CommandRegistry& registry, const Grants& grants, Services& services, ManagedState& state,
                       TaskPool& pool)
    : registry_(registry),
      grants_(grants),
      services_(services),
      state_(state),
      pool_(pool),
      call_log_(CallLog::Limits{.burst = services.config.calls_logged_one_by_one}) {}

const Command* Dispatcher::granted(const Caller& caller, std::string_view name, const Reply& reply) {
  const Command* command = registry_.find(name);
  if (!command || !grants_.allowed(name, caller)) {
    // The subject leaves out the refused name, so made-up names share one log entry per window
    // label.
    if (call_log_.admit(log::Level::Debug, "refused calls from " + caller.label, CallLog::Clock::now())) {
      log::debug("dispatch", "refused ", logged_name(name), " from ", caller.label, " (", caller.origin, ")");
    }
    // An unknown name and a forbidden one get the same answer, and it is sent whether or not the
    // refusal was logged.
    reply(Error{refusal_text(name)});
    return nullptr;
  }
  return command;
}

void Dispatcher::dispatch_body(const Caller& caller, std::string_view name, std::string_view body, Reply reply) {
  if (body.empty()) return dispatch(caller, name, Json(), std::move(reply));
  JsonRead read = read_json(body);
  if (!read.too_deep) {
    // Text that is not JSON reaches the argument reading as a string, which
    // every command that takes arguments refuses.
    return dispatch(caller, name, read.ok() ? std::move(read.value) : Json("<malformed JSON>"), std::move(reply));
  }
  // This branch does not reach dispatch, so it checks the grant itself; a caller without one gets
  // the plain refusal, not the depth error.
  const Command* command = granted(caller, name, reply);
  if (!command) return;
  if (call_log_.admit(log::Level::Warn, "calls with arguments too deep from " + caller.label, CallLog::Clock::now())) {
    log::warn("dispatch", "refused ", name, " from ", caller.label, ": arguments ", too_deep_text());
  }
  if (read.deep_member) {
    reply(arg_error(*command, *read.deep_member, "invalid value: " + too_deep_text()));
  } else {
    reply(Error{"the arguments of command `" + std::string(name) + "` are " + too_deep_text()});
  }
}

void Dispatcher::dispatch(const Caller& caller, std::string_view name, const Json& args, Reply reply) {
  const Command* command = granted(caller, name, reply);
  if (!command) return;
  if (call_log_.admit(log::Level::Trace, "calls of " + std::string(name) + " from " + caller.label,
                      CallLog::Clock::now())) {
    log::trace("dispatch", "call ", name, " from ", caller.label, " (", caller.origin, ")");
  }
  if (command->kind == Kind::Sync) {
    const CommandResult result = run_command(*command, args, Call{caller.label, caller.origin}, services_, state_);
    if (result.answered()) reply(result);
    return;
  }
  // The task may outlive this call, so args and caller are copied; the command, services and state
  // are not, and must last until the pool is done. The shared pointer lets the posted function be
  // copied without copying the result.
  pool_.submit([command, args, reply = std::move(reply), &services = services_, &state = state_, caller] {
    auto result = std::make_shared<CommandResult>(
        run_command(*command, args, Call{caller.label, caller.origin}, services, state));
    if (result->answered()) services.ui.post([reply, result] { reply(*result); });
  });
}

}  // namespace orv
