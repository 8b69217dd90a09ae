// The command table as the shell uses it, and the dispatcher that checks and
// runs every call a page makes.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "app/command.h"
#include "app/grants.h"
#include "core/executor.h"

namespace orv {

struct Services;
struct ManagedState;

// Commands and shell facilities by name. Adding a name twice is refused.
class CommandRegistry {
 public:
  Status add(Command command);
  const Command* find(std::string_view name) const;
  const std::vector<Command>& all() const { return commands_; }

 private:
  std::vector<Command> commands_;
};

// The commands pages may call, in one table (command_table.cpp).
const std::vector<Command>& command_table();
// The shell facilities reached through the same bridge (facilities.cpp).
const std::vector<Command>& facility_table();
// Both tables. A duplicate name is a programming error and throws.
CommandRegistry build_registry();

// Called with the outcome of a call, on the UI thread, once; never for a call
// that is not to be answered.
using Reply = std::function<void(const CommandResult&)>;

class Dispatcher {
 public:
  Dispatcher(const CommandRegistry& registry, const Grants& grants, Services& services, ManagedState& state,
             TaskPool& pool);

  // UI thread. Refusals and sync commands are answered before this returns;
  // async commands are read and run on a worker, and answered later through
  // the UI executor.
  void dispatch(const Caller& caller, std::string_view name, const Json& args, Reply reply);

  // UI thread. The same for a call whose arguments arrive as the JSON text of
  // its body (empty for none). A body nested deeper than kMaxJsonDepth is
  // refused before any handler runs: with the argument error for the member
  // whose value is too deep, or, when the depth is not in a member's value,
  // with "the arguments of command `<name>` are nested deeper than 512 levels".
  void dispatch_body(const Caller& caller, std::string_view name, std::string_view body, Reply reply);

 private:
  // The command, when it exists and the caller may call it; else answers the
  // refusal and gives nothing.
  const Command* granted(const Caller& caller, std::string_view name, const Reply& reply) const;

  const CommandRegistry& registry_;
  const Grants& grants_;
  Services& services_;
  ManagedState& state_;
  TaskPool& pool_;
};

}  // namespace orv
