// What a command handler sees: its arguments, read and checked against the
// command's declaration, who called it, and what it gives back. The commands
// themselves are declared in app/command_table.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"
#include "core/result.h"

namespace orv {

struct Services;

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
  CommandResult(Json value) : v_(std::move(value)) {}   // NOLINT(google-explicit-constructor)
  CommandResult(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  CommandResult(NoAnswer none) : v_(none) {}            // NOLINT(google-explicit-constructor)
  CommandResult(Result<Json> r) : v_(Json()) {          // NOLINT(google-explicit-constructor)
    if (r)
      v_ = std::move(r).value();
    else
      v_ = std::move(r).take_error();
  }
  CommandResult(std::nullptr_t) : v_(Json()) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  bool answered() const { return v_.index() != 2; }
  const Json& value() const { return std::get<0>(v_); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<Json, Error, NoAnswer> v_;
};

// Who made a call, as the web engine gave it: the label of the calling window
// and the serialised origin of the calling document ("" when the engine gave
// none). Work a handler leaves running is tagged with the window.
struct Call {
  std::string_view window;
  std::string_view origin;
};

}  // namespace orv
