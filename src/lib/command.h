// What a command is: its name, kind, typed arguments, handler and the managed
// state it uses. The table of every command lives in command_table.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/result.h"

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

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;  // may be absent or null
};

// Managed state a handler is given (documentation and table checks).
enum class Uses : unsigned { None = 0, BrainCancel = 1, TermState = 2, BrowseState = 4 };

// Arguments after reading: every declared key present with the declared type,
// optional keys possibly absent. Accessors for keys a command did not declare
// are programming errors.
class Args {
 public:
  Args() = default;
  explicit Args(std::map<std::string, Json, std::less<>> values) : values_(std::move(values)) {}

  const std::string& string(std::string_view key) const;
  std::optional<std::string> opt_string(std::string_view key) const;
  bool boolean(std::string_view key) const;
  uint16_t u16(std::string_view key) const;
  uint32_t u32(std::string_view key) const;
  uint64_t uint(std::string_view key) const;
  std::optional<uint64_t> opt_uint(std::string_view key) const;
  const Json& any(std::string_view key) const;
  bool has(std::string_view key) const;

 private:
  const Json& at(std::string_view key) const;
  std::map<std::string, Json, std::less<>> values_;
};

// The call is never answered (the program is about to restart).
struct NoAnswer {};

// What a handler gives back: a JSON result, a CommandError text, or no answer.
class CommandResult {
 public:
  CommandResult(Json value) : v_(std::move(value)) {}                // NOLINT(google-explicit-constructor)
  CommandResult(Error error) : v_(std::move(error)) {}               // NOLINT(google-explicit-constructor)
  CommandResult(NoAnswer none) : v_(none) {}                         // NOLINT(google-explicit-constructor)
  CommandResult(Result<Json> r) : v_(Json()) {                       // NOLINT(google-explicit-constructor)
    if (r) v_ = std::move(r).value(); else v_ = std::move(r).take_error();
  }
  CommandResult(std::nullptr_t) : v_(Json()) {}                      // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  bool answered() const { return v_.index() != 2; }
  const Json& value() const { return std::get<0>(v_); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<Json, Error, NoAnswer> v_;
};

using Handler = CommandResult (*)(const Args& args, Services& services);

struct Command {
  std::string_view name;
  Kind kind;
  std::vector<ArgSpec> args;
  Handler handler;
  Uses uses = Uses::None;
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

}  // namespace orv
