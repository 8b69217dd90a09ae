// The program's whole-file writes and private folders (core/files.h), made of
// the system's calls declared there, so the same on every system.
#include "core/files.h"

#include <optional>
#include <system_error>

namespace orv::files {

Status ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return ok_status();
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return Error{ec.message()};
  }
  if (const std::error_code made = files::make_private_folder(dir); made && made != std::errc::file_exists) {
    return Error{made.message()};
  }
  return ok_status();
}

Status restrict_dir_to_owner(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  constexpr fs::perms others = fs::perms::group_all | fs::perms::others_all;
  std::error_code ec;
  const fs::file_status status = fs::status(dir, ec);
  if (ec) return Error{ec.message()};
  // Changing nothing changes nothing, also on a folder of another owner.
  if ((status.permissions() & others) == fs::perms::none) return ok_status();
  fs::permissions(dir, others, fs::perm_options::remove, ec);
  if (ec) return Error{ec.message()};
  return ok_status();
}

namespace {

// The file a chain of links ends at, or the name itself when it is no link.
// A dangling link gives the name it points at, where the file will be made.
// Relative link texts are taken from the link's own folder, as the system
// does; nothing is normalised, so ".." after a linked folder means what the
// system means by it.
Result<std::filesystem::path> link_target(const std::filesystem::path& file) {
  constexpr int kMaxHops = 40;  // the system's own limit before it reports a loop
  std::filesystem::path at = file;
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    const std::optional<std::filesystem::path> next = files::read_link(at, ec);
    if (ec) return Error{ec.message()};
    if (!next) return at;
    if (hops == kMaxHops) {
      // The system's own words for a loop: the C library of Windows has none
      // for the standard's code.
      files::info(at, Links::Follow, ec);
      if (!ec) ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
      return Error{ec.message()};
    }
    at = next->is_absolute() ? *next : at.parent_path() / *next;
  }
}

enum class LinkAtTarget { WriteThrough, Replace };

// Puts bytes in place of the file whole or not at all (files::replace).
Status replace_whole(const std::filesystem::path& file, std::string_view bytes, LinkAtTarget links,
                     files::Access access) {
  std::filesystem::path target = file;
  if (links == LinkAtTarget::WriteThrough) {
    auto resolved = link_target(file);
    if (!resolved) return std::move(resolved).take_error();
    target = std::move(resolved).value();
  }
  if (const auto failed = files::replace(target, bytes, access)) return Error{failed->error.message()};
  return ok_status();
}

}  // namespace

Status write_file(const std::filesystem::path& file, std::string_view bytes) {
  return replace_whole(file, bytes, LinkAtTarget::WriteThrough, files::Access::AsBefore);
}

Status write_private_file(const std::filesystem::path& file, std::string_view bytes) {
  // Whoever still has the old file open (it may have been readable by
  // others) never sees the new secret, and a link in its place is replaced,
  // not written through.
  return replace_whole(file, bytes, LinkAtTarget::Replace, files::Access::Private);
}

Status write_new_file(const std::filesystem::path& file, std::string_view bytes, std::string_view exists_text) {
  if (const std::error_code e = files::create_new(file, bytes)) {
    return Error{e == std::errc::file_exists ? std::string(exists_text) : e.message()};
  }
  return ok_status();
}

}  // namespace orv::files
