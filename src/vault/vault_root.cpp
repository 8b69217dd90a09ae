#include "vault/vault_root.h"

#include <system_error>

#include "core/files.h"
#include "core/json.h"
#include "core/text.h"

namespace orv {

Result<std::filesystem::path> vault_root(const std::filesystem::path& config_dir) {
  // An empty file reads as zero bytes, not as a failure: it is bad JSON.
  auto bytes = files::read_file(config_dir / "vault.json");
  if (!bytes || !text::is_valid_utf8(*bytes)) return Error{"No vault chosen yet."};
  auto parsed = parse_json(*bytes);
  if (!parsed) return Error{parsed.error()};
  const Json& doc = *parsed;
  if (!doc.is_object() || !doc.contains("path") || !doc["path"].is_string()) return Error{"No vault path stored."};
  const std::filesystem::path root = files::path_from_utf8(doc["path"].get<std::string>());
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) return Error{"The chosen vault folder no longer exists."};
  return root;
}

}  // namespace orv
