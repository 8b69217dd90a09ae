/*
 * Answers the commands that choose the notes folder and list, read, write and create notes in it.
 * vault_set_path records the folder in vault.json under the config folder; the other commands ask
 * vault_root for it on each call and hold nothing in between. Note paths from the caller pass
 * through locate_note before the disk is touched, and failures go back as error texts.
 */
#include "vault/commands.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "core/files.h"
#include "core/text.h"
#include "lib/paths.h"
#include "lib/services.h"
#include "vault/notes.h"
#include "vault/vault_root.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// Settles the path from its text alone, refusing "..", drive letters and names not ending in .md.
// The note need not exist, which lets writing and creating use it too.
Result<fs::path> locate_note(const Services& services, std::string_view rel) {
  auto root = vault_root(services.paths.config_dir);
  if (!root) return root;
  return vault::note_path(*root, rel);
}

Status create_parent(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // The return value of create_directories is false when the folder already exists, so only ec
  // tells a failure.
  if (ec) return Error{ec.message()};
  return ok_status();
}

}  // namespace

CommandResult vault_set_path(const Args& args, const Call&, Services& services) {
  const std::string trimmed(text::trim(args.string("path")));
  std::error_code ec;
  // A NUL would cut the name short and test another folder.
  const fs::path typed = files::path_from_utf8(trimmed);
  // The disk is asked last, once the text is known to be neither empty nor cut by a NUL.
  if (trimmed.empty() || trimmed.find('\0') != std::string::npos || !fs::is_directory(typed, ec)) {
    return Error{"That isn't a folder."};
  }
  const fs::path resolved = fs::canonical(typed, ec);
  // If the path cannot be resolved, the typed text is recorded instead. The prefix is dropped
  // either way, so "\\?\C:\Notes" is stored as "C:\Notes".
  const std::string recorded = vault::strip_extended_prefix(ec ? trimmed : text::utf8_lossy(files::utf8_of(resolved)));

  const fs::path& config_dir = services.paths.config_dir;
  // The folder must exist before vault.json can be written into it.
  if (auto made = files::ensure_private_dir(config_dir); !made) return Error{made.error()};
  Json doc = Json::object();
  doc["path"] = recorded;
  if (auto written = files::write_file(config_dir / "vault.json", doc.dump()); !written) return Error{written.error()};
  return Json(recorded);
}

CommandResult vault_list(const Args&, const Call&, Services& services) {
  auto root = vault_root(services.paths.config_dir);
  if (!root) return std::move(root).take_error();
  Json list = Json::array();
  // Entries arrive most recently modified first, and a root that cannot be opened gives an empty
  // list, not an error.
  for (vault::VaultEntry& entry : vault::list_notes(*root)) {
    Json item = Json::object();
    item["rel"] = std::move(entry.rel);
    item["name"] = std::move(entry.name);
    item["size"] = entry.size;
    item["modified_ms"] = entry.modified_ms;
    list.push_back(std::move(item));
  }
  return list;
}

CommandResult vault_read(const Args& args, const Call&, Services& services) {
  auto file = locate_note(services, args.string("rel"));
  if (!file) return std::move(file).take_error();
  auto bytes = files::read_file(*file);
  if (!bytes) return std::move(bytes).take_error();
  // Refused instead of repaired: replacement characters would end up in the note once the page
  // saved it back.
  if (!text::is_valid_utf8(*bytes)) return Error{"stream did not contain valid UTF-8"};
  return Json(std::move(bytes).value());
}

CommandResult vault_write(const Args& args, const Call&, Services& services) {
  auto file = locate_note(services, args.string("rel"));
  if (!file) return std::move(file).take_error();
  // A path into a new subfolder, such as "a/b/c.md", gets its folders made first.
  if (auto made = create_parent(*file); !made) return Error{made.error()};
  if (auto written = files::write_file(*file, args.string("content")); !written) return Error{written.error()};
  return nullptr;
}

CommandResult vault_create(const Args& args, const Call&, Services& services) {
  const std::string& rel = args.string("rel");
  auto file = locate_note(services, rel);
  if (!file) return std::move(file).take_error();
  // Anything at that name counts, a dangling link included: writing through
  // it would create a file wherever it points.
  static constexpr std::string_view kExists = "A note with that name already exists.";
  std::error_code ec;
  if (files::info(*file, files::Links::Own, ec)) return Error{std::string(kExists)};
  if (auto made = create_parent(*file); !made) return Error{made.error()};
  // The new note starts with its title as a heading: "work/Plan.md" begins with "# Plan" and a
  // blank line.
  if (auto written = files::write_new_file(*file, "# " + vault::note_title(rel) + "\n\n", kExists); !written) {
    return Error{written.error()};
  }
  // The answer uses forward slashes without leading ones, like the paths vault_list gives:
  // "\work\Plan.md" comes back as "work/Plan.md".
  return Json(vault::returned_note_path(rel));
}

}  // namespace orv
