/*
 * Turns the path recorded in vault.json into a folder checked to exist at the time of the call.
 */
#include "vault/vault_root.h"

#include <fstream>
#include <sstream>

#include "core/json.h"
#include "core/text.h"

namespace orv {

Result<std::filesystem::path> vault_root(const std::filesystem::path& config_dir) {
  std::ifstream in(config_dir / "vault.json", std::ios::binary);
  std::ostringstream bytes;
  // Inserting an empty buffer sets the fail bit on bytes, so an empty file enters this branch too;
  // the inner test lets it go on to parse_json.
  if (!in || !(bytes << in.rdbuf()) || !text::is_valid_utf8(bytes.str())) {
    // An empty file reads as zero bytes, not as a failure: it is bad JSON.
    if (!in.is_open() || !text::is_valid_utf8(bytes.str())) return Error{"No vault chosen yet."};
  }
  auto parsed = parse_json(bytes.str());
  if (!parsed) return Error{parsed.error()};
  const Json& doc = *parsed;
  if (!doc.is_object() || !doc.contains("path") || !doc["path"].is_string()) return Error{"No vault path stored."};
  const std::filesystem::path root = doc["path"].get<std::string>();
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) return Error{"The chosen vault folder no longer exists."};
  return root;
}

}  // namespace orv
