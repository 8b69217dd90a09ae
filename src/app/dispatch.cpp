/*
 * Carries a page's call from its name and arguments to its reply. Every call passes granted before
 * a handler runs; then a Sync command runs at once, while an Async one goes to the pool and its
 * result is posted back through the UI executor. dispatch_body parses the text and joins the same
 * path, except for arguments nested too deep, which it answers itself.
 */
#include "app/dispatch.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "app/managed_state.h"
#include "core/log.h"
#include "lib/services.h"

namespace orv {

Status CommandRegistry::add(Command command) {
  if (find(command.name)) return Error{"duplicate command " + std::string(command.name)};
  commands_.push_back(std::move(command));
  return ok_status();
}

// The pointer leads into commands_, so a later add can leave it dangling; adding has to be
// finished before pointers are kept.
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
    : registry_(registry), grants_(grants), services_(services), state_(state), pool_(pool) {}

const Command* Dispatcher::granted(const Caller& caller, std::string_view name, const Reply& reply) const {
  const Command* command = registry_.find(name);
  if (!command || !grants_.allowed(name, caller)) {
    log::debug("dispatch", "refused ", name, " from ", caller.label, " (", caller.origin, ")");
    // An unknown name and a forbidden one get the same text, so a page cannot tell them apart. The
    // reply is given here, and callers must return without a second one.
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
  // This path does not reach dispatch, so the grant is checked here, and a caller without it gets
  // the plain refusal.
  const Command* command = granted(caller, name, reply);
  if (!command) return;
  log::warn("dispatch", "refused ", name, " from ", caller.label, ": arguments ", too_deep_text());
  if (read.deep_member) {
    reply(arg_error(*command, *read.deep_member, "invalid value: " + too_deep_text()));
  } else {
    reply(Error{"the arguments of command `" + std::string(name) + "` are " + too_deep_text()});
  }
}

void Dispatcher::dispatch(const Caller& caller, std::string_view name, const Json& args, Reply reply) {
  const Command* command = granted(caller, name, reply);
  if (!command) return;
  log::trace("dispatch", "call ", name, " from ", caller.label, " (", caller.origin, ")");
  if (command->kind == Kind::Sync) {
    const CommandResult result = run_command(*command, args, Call{caller.label, caller.origin}, services_, state_);
    if (result.answered()) reply(result);
    return;
  }
  // The task outlives this call, so it copies the arguments and the caller. The command, services
  // and state are not copied and must still exist when it runs.
  pool_.submit([command, args, reply = std::move(reply), &services = services_, &state = state_, caller] {
    auto result = std::make_shared<CommandResult>(
        run_command(*command, args, Call{caller.label, caller.origin}, services, state));
    if (result->answered()) services.ui.post([reply, result] { reply(*result); });
  });
}

}  // namespace orv
