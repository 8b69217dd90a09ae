// Reading the arguments of every real command from any JSON text, as pages
// send it. A read either gives every required key with exactly the value sent,
// or fails naming the command and the key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/dispatch.h"
#include "core/json.h"
#include "fuzz_check.h"
#include "lib/command.h"

using orv::fuzz::require;

namespace {

// Compares one read_args result with the raw JSON it came from. A refusal is a valid outcome, but
// its text must have the agreed form; an accepted read is checked key by key against the command's
// declarations.
void check_read(const orv::Command& command, const orv::Json& raw) {
  const std::string name(command.name);
  auto args = orv::read_args(command, raw);
  if (!args) {
    require(args.error().starts_with("invalid args `"), "a refusal names the key", name + ": " + args.error());
    require(args.error().find("` for command `" + name + "`: ") != std::string::npos, "a refusal names the command",
            name + ": " + args.error());
    return;
  }
  for (const orv::ArgDecl& arg : command.args) {
    const std::string key(arg.key);
    // Stays null when raw is not an object, so every key then counts as not sent and a required
    // one must have caused a refusal.
    const orv::Json* sent = raw.is_object() && raw.contains(key) ? &raw.at(key) : nullptr;
    // An optional key sent as null counts as left out, just like a missing one.
    if (!args->has(key)) {
      require(arg.optional && (sent == nullptr || sent->is_null()), "only optional keys may be left out",
              name + "." + key);
      continue;
    }
    // The converse of the check above: a key that is present must have been sent, and a null for
    // an optional key must not show up as a value.
    require(sent != nullptr && !(arg.optional && sent->is_null()), "a read key was sent", name + "." + key);
    switch (arg.type) {
      case orv::ArgType::String:
        require(sent->is_string() && args->string(key) == sent->get<std::string>() && args->opt_string(key),
                "a string argument is the string sent", name + "." + key);
        break;
      case orv::ArgType::Bool:
        require(sent->is_boolean() && args->boolean(key) == sent->get<bool>(), "a boolean argument is the one sent",
                name + "." + key);
        break;
      case orv::ArgType::U16:
        // The range is tested on the sent number, not the narrowed one. If 65536 were accepted and
        // cut to 0, the bound would catch it.
        require(sent->is_number_integer() && sent->get<int64_t>() >= 0 && sent->get<uint64_t>() <= 65535 &&
                    args->u16(key) == sent->get<uint64_t>(),
                "a 16-bit argument is the number sent", name + "." + key);
        break;
      case orv::ArgType::U32:
        require(sent->is_number_integer() && sent->get<int64_t>() >= 0 && sent->get<uint64_t>() <= 0xFFFFFFFFu &&
                    args->u32(key) == sent->get<uint64_t>(),
                "a 32-bit argument is the number sent", name + "." + key);
        break;
      case orv::ArgType::UInt:
        // The unsigned test comes first because values above the int64_t maximum are allowed:
        // 18446744073709551615 would turn into -1 as int64_t and look negative.
        require(sent->is_number_integer() && (sent->is_number_unsigned() || sent->get<int64_t>() >= 0) &&
                    args->uint(key) == sent->get<uint64_t>() && args->opt_uint(key) == sent->get<uint64_t>(),
                "an unsigned argument is the number sent", name + "." + key);
        break;
      case orv::ArgType::Any:
        require(args->any(key) == *sent, "an any argument is the value sent", name + "." + key);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and reused for later ones, since it doesn't depend on the data.
  static const orv::CommandRegistry registry = orv::build_registry();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = orv::parse_json(text);
  // Text that isn't JSON never reaches read_args, so the input ends here without counting as a
  // failure.
  if (!read) return 0;
  const orv::Json& raw = *read;

  for (const orv::Command& command : registry.all()) check_read(command, raw);

  // Each member on its own against every type, as a single argument would be.
  if (raw.is_object()) {
    // This reaches pairs of type and value that no command may declare, and keys that no command
    // knows, which check_read passes over.
    for (const auto& [key, value] : raw.items()) {
      for (auto type : {orv::ArgType::String, orv::ArgType::Bool, orv::ArgType::U16, orv::ArgType::U32,
                        orv::ArgType::UInt, orv::ArgType::Any}) {
        const auto why = orv::type_mismatch(type, value);
        require(!why || why->starts_with("invalid type: expected "), "a mismatch says what was expected", *why);
      }
    }
  }
  return 0;
}
