/*
 * Takes a page's call from raw text to a handler's result: the body is parsed, the grants are
 * checked, the arguments are read against the command's declaration, and then the handler runs. A
 * Sync handler finishes before dispatch() returns; an Async one runs on the task pool and its
 * reply is posted back to the UI thread. Meanwhile the caller is held per thread, where
 * calling_window() and calling_origin() find it.
 */
#include "lib/dispatch.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "core/log.h"
#include "lib/services.h"

namespace orv {
namespace {

// One per thread, because pool tasks for different callers can run at the same moment.
thread_local Caller current_caller;

CommandResult run(const Command& command, const Json& raw, Services& services, const Caller& caller) {
  auto args = read_args(command, raw);
  if (!args) return Error{args.error()};
  // Sync calls run on the UI thread, which may already be inside one.
  struct Scope {
    Caller saved;
    // The outer call's caller is kept aside and put back by the destructor, on a throw as well, so
    // a nested call leaves the outer handler's calling_window() unchanged.
    explicit Scope(const Caller& c) : saved(std::exchange(current_caller, c)) {}
    ~Scope() { current_caller = std::move(saved); }
  } scope(caller);
  try {
    return command.handler(*args, services);
  } catch (const std::exception& e) {
    // A handler bug must still answer the page.
    log::error("dispatch", "command ", command.name, " failed: ", e.what());
    return Error{std::string("internal error: ") + e.what()};
  }
}

}  // namespace

std::string_view calling_window() { return current_caller.label; }
std::string_view calling_origin() { return current_caller.origin; }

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

Dispatcher::Dispatcher(const CommandRegistry& registry, const Grants& grants, Services& services, TaskPool& pool)
    : registry_(registry), grants_(grants), services_(services), pool_(pool) {}

// On refusal this has already replied, so callers return at once on nullptr. Unknown and forbidden
// names get the same text, which keeps a page from learning which commands exist.
const Command* Dispatcher::granted(const Caller& caller, std::string_view name, const Reply& reply) const {
  const Command* command = registry_.find(name);
  if (!command || !grants_.allowed(name, caller)) {
    log::debug("dispatch", "refused ", name, " from ", caller.label, " (", caller.origin, ")");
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
  // The grants come before any detail about the arguments, as in dispatch().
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
    const CommandResult result = run(*command, args, services_, caller);
    if (result.answered()) reply(result);
    return;
  }
  // The task may start after dispatch() has returned, so args and caller are copied. The command
  // pointer and services are not, and must outlive the task.
  pool_.submit([command, args, reply = std::move(reply), &services = services_, caller] {
    auto result = std::make_shared<CommandResult>(run(*command, args, services, caller));
    if (result->answered()) services.ui.post([reply, result] { reply(*result); });
  });
}

}  // namespace orv
