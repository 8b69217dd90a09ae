/*
 * Checks the JSON arguments of a call against the command's declarations and runs its handler.
 * run_command starts with read_args, which asks type_mismatch about each declared value present,
 * so a bad argument becomes an Error before the handler has done anything. The mismatch text is
 * put together from expected and describe.
 */
#include "app/command.h"

#include <cassert>
#include <limits>
#include <stdexcept>

#include "core/log.h"

namespace orv {
namespace {

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      // By default dump throws on invalid UTF-8; replacing the bad bytes lets the error text be
      // built all the same.
      return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "a value of unknown type";
  }
}

const char* expected(ArgType type) {
  switch (type) {
    case ArgType::String:
      return "a string";
    case ArgType::Bool:
      return "a boolean";
    case ArgType::U16:
      return "an unsigned 16-bit integer (0 to 65535)";
    case ArgType::U32:
      return "an unsigned 32-bit integer (0 to 4294967295)";
    case ArgType::UInt:
      return "a non-negative integer";
    case ArgType::Any:
      return "any JSON value";
  }
  return "?";
}

std::optional<uint64_t> as_unsigned(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // The JSON library keeps signed and unsigned integers as separate types, so a 5 stored as signed
  // must be accepted too. Negative numbers and floats such as 3.0 give nothing.
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> type_mismatch(ArgType type, const Json& value) {
  bool fits = false;
  switch (type) {
    case ArgType::String:
      fits = value.is_string();
      break;
    case ArgType::Bool:
      fits = value.is_boolean();
      break;
    case ArgType::U16:
      // Compared at 64 bits, before any narrowing: 65535 fits, while 65536 is refused and does not
      // wrap to 0.
      fits = as_unsigned(value) && *as_unsigned(value) <= std::numeric_limits<uint16_t>::max();
      break;
    case ArgType::U32:
      fits = as_unsigned(value) && *as_unsigned(value) <= std::numeric_limits<uint32_t>::max();
      break;
    case ArgType::UInt:
      fits = as_unsigned(value).has_value();
      break;
    case ArgType::Any:
      fits = true;
      break;
  }
  if (fits) return std::nullopt;
  return std::string("invalid type: expected ") + expected(type) + ", found " + describe(value);
}

Error arg_error(const Command& command, std::string_view key, std::string_view why) {
  return Error{"invalid args `" + std::string(key) + "` for command `" + std::string(command.name) +
               "`: " + std::string(why)};
}

Result<Args> read_args(const Command& command, const Json& raw) {
  static const Json empty = Json::object();
  const Json& object = raw.is_object() ? raw : empty;
  std::map<std::string, Json, std::less<>> values;
  for (const ArgDecl& arg : command.args) {
    const std::string key(arg.key);
    // Null stands for no arguments. Any other non-object is refused only when the command declares
    // an argument, since a command without any never enters this loop.
    if (!raw.is_object() && !raw.is_null()) {
      return arg_error(command, key, "invalid type: expected an object of arguments, found " + describe(raw));
    }
    const auto it = object.find(key);
    // Null for an optional argument is the same as leaving it out. Null for a required one goes on
    // to the type check, which only Any passes.
    if (it == object.end() || (arg.optional && it->is_null())) {
      if (arg.optional) continue;
      return arg_error(command, key, "command " + std::string(command.name) + " missing required key " + key);
    }
    if (auto why = type_mismatch(arg.type, *it)) return arg_error(command, key, *why);
    values.emplace(key, *it);
  }
  // Only declared keys were copied, so extra members sent by the page do not reach the handler.
  return Args(std::move(values));
}

CommandResult run_command(const Command& command, const Json& raw, const Call& call, Services& services,
                          ManagedState& state) {
  auto args = read_args(command, raw);
  if (!args) return Error{args.error()};
  try {
    return command.handler(*args, call, services, state);
  } catch (const std::exception& e) {
    // Catching here also keeps the exception from leaving the pool task of an async command.
    log::error("dispatch", "command ", command.name, " failed: ", e.what());
    return Error{std::string("internal error: ") + e.what()};
  }
}

}  // namespace orv
