// What a command is: its name, kind, typed arguments, handler and who may
// call it. The table of every command is app/command_table.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/managed_state.h"
#include "core/json.h"
#include "core/result.h"
#include "lib/command.h"

namespace orv {

struct Services;

enum class Kind { Sync, Async };

enum class ArgType {
  String,
  Bool,
  U16,   // unsigned 16-bit integer
  U32,   // unsigned 32-bit integer
  UInt,  // non-negative integer (unsigned 64-bit)
  Any,   // any JSON value, null included
};

struct ArgDecl {
  std::string_view key;
  ArgType type;
  bool optional = false;  // may be absent or null
};

// Who may call a command: the callers of the grants table, as flags.
enum class Access : unsigned {
  None = 0,
  LocalPages = 1,    // the program's own pages, in their windows
  OperatorApp = 2,   // the operator web app in `main`
  BrowsingView = 4,  // any site in the browsing view
};
constexpr Access operator|(Access a, Access b) { return Access(unsigned(a) | unsigned(b)); }
constexpr bool has(Access set, Access one) { return (unsigned(set) & unsigned(one)) != 0; }

// Every handler runs with the arguments, the call, the services and the
// managed state; the table adapts each subsystem's handler to this shape.
using Handler = CommandResult (*)(const Args& args, const Call& call, Services& services, ManagedState& state);

// The table's handler for a subsystem's handler F, which takes the arguments,
// the call and the services, and, when it keeps state between calls, that
// piece of the managed state, found by its type.
template <auto F>
CommandResult handler(const Args& args, const Call& call, Services& services, ManagedState& state) {
  using Fn = decltype(F);
  if constexpr (std::is_invocable_v<Fn, const Args&, const Call&, Services&>) {
    return F(args, call, services);
  } else if constexpr (std::is_invocable_v<Fn, const Args&, const Call&, Services&, BrainCancel&>) {
    return F(args, call, services, state.brain_cancel);
  } else if constexpr (std::is_invocable_v<Fn, const Args&, const Call&, Services&, TermState&>) {
    return F(args, call, services, state.term);
  } else {
    static_assert(std::is_invocable_v<Fn, const Args&, const Call&, Services&, BrowseState&>,
                  "a handler takes (args, call, services) and at most one piece of the managed state");
    return F(args, call, services, state.browse);
  }
}

struct Command {
  std::string_view name;
  Kind kind;
  std::vector<ArgDecl> args;
  Handler handler;
  Access access = Access::None;
};

// Reads the arguments of a call by the command's declaration, in order, and
// stops at the first bad one with the text pages see:
//   invalid args `<key>` for command `<name>`: command <name> missing required key <key>
//   invalid args `<key>` for command `<name>`: <description of the mismatch>
Result<Args> read_args(const Command& command, const Json& raw);

// The argument error for key, in the wording above: "invalid args `<key>` for
// command `<name>`: " followed by why.
Error arg_error(const Command& command, std::string_view key, std::string_view why);

// Describes why value does not fit type, or nothing when it fits.
std::optional<std::string> type_mismatch(ArgType type, const Json& value);

// Reads the arguments and runs the handler. A handler that throws is a bug,
// but the page still gets an answer: "internal error: <what>".
CommandResult run_command(const Command& command, const Json& raw, const Call& call, Services& services,
                          ManagedState& state);

}  // namespace orv
