#include "lib/command.h"

#include <cassert>
#include <limits>
#include <stdexcept>

namespace orv {
namespace {

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a value of unknown type";
  }
}

const char* expected(ArgType type) {
  switch (type) {
    case ArgType::String: return "a string";
    case ArgType::Bool: return "a boolean";
    case ArgType::U16: return "an unsigned 16-bit integer (0 to 65535)";
    case ArgType::U32: return "an unsigned 32-bit integer (0 to 4294967295)";
    case ArgType::UInt: return "a non-negative integer";
    case ArgType::Any: return "any JSON value";
  }
  return "?";
}

std::optional<uint64_t> as_unsigned(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> type_mismatch(ArgType type, const Json& value) {
  bool fits = false;
  switch (type) {
    case ArgType::String: fits = value.is_string(); break;
    case ArgType::Bool: fits = value.is_boolean(); break;
    case ArgType::U16: fits = as_unsigned(value) && *as_unsigned(value) <= std::numeric_limits<uint16_t>::max(); break;
    case ArgType::U32: fits = as_unsigned(value) && *as_unsigned(value) <= std::numeric_limits<uint32_t>::max(); break;
    case ArgType::UInt: fits = as_unsigned(value).has_value(); break;
    case ArgType::Any: fits = true; break;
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
  for (const ArgSpec& arg : command.args) {
    const std::string key(arg.key);
    if (!raw.is_object() && !raw.is_null()) {
      return arg_error(command, key, "invalid type: expected an object of arguments, found " + describe(raw));
    }
    const auto it = object.find(key);
    if (it == object.end() || (arg.optional && it->is_null())) {
      if (arg.optional) continue;
      return arg_error(command, key, "command " + std::string(command.name) + " missing required key " + key);
    }
    if (auto why = type_mismatch(arg.type, *it)) return arg_error(command, key, *why);
    values.emplace(key, *it);
  }
  return Args(std::move(values));
}

const Json& Args::at(std::string_view key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) throw std::logic_error("argument not read: " + std::string(key));
  return it->second;
}

bool Args::has(std::string_view key) const { return values_.find(key) != values_.end(); }
const std::string& Args::string(std::string_view key) const { return at(key).get_ref<const std::string&>(); }
std::optional<std::string> Args::opt_string(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return string(key);
}
bool Args::boolean(std::string_view key) const { return at(key).get<bool>(); }
uint16_t Args::u16(std::string_view key) const { return static_cast<uint16_t>(at(key).get<uint64_t>()); }
uint32_t Args::u32(std::string_view key) const { return static_cast<uint32_t>(at(key).get<uint64_t>()); }
uint64_t Args::uint(std::string_view key) const { return at(key).get<uint64_t>(); }
std::optional<uint64_t> Args::opt_uint(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return uint(key);
}
const Json& Args::any(std::string_view key) const { return at(key); }

}  // namespace orv
