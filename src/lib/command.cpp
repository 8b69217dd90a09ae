/*
 * Typed reads over an argument map whose types were checked before the handler ran. Plain
 * accessors go through at(), and the optional ones ask has() first, so an absent key becomes
 * nullopt instead of an exception.
 */
#include "lib/command.h"

#include <stdexcept>

namespace orv {

const Json& Args::at(std::string_view key) const {
  const auto it = values_.find(key);
  // An optional key the page left out also ends here when read with a plain accessor.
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
// The cast keeps the low 16 bits, so 65536 would come out as 0; the range must be settled before
// this.
uint16_t Args::u16(std::string_view key) const { return static_cast<uint16_t>(at(key).get<uint64_t>()); }
uint32_t Args::u32(std::string_view key) const { return static_cast<uint32_t>(at(key).get<uint64_t>()); }
uint64_t Args::uint(std::string_view key) const { return at(key).get<uint64_t>(); }
std::optional<uint64_t> Args::opt_uint(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return uint(key);
}
const Json& Args::any(std::string_view key) const { return at(key); }

}  // namespace orv
