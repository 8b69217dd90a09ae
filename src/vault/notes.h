// Notes inside the vault folder: confining note paths to it, naming new notes
// and listing the folder. Pure text rules work the same on every platform.
// Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orv::vault {

// Drops the Windows extended-length prefix from a resolved folder path:
// "\\?\UNC\server\share" becomes "\\server\share", "\\?\D:\Notes" becomes
// "D:\Notes". Other text is returned unchanged.
std::string strip_extended_prefix(std::string_view path);

// The components of a note path, with "/" and "\" both separating, leading
// separators dropped, "." and empty components skipped. Fails with "Empty
// path.", "Absolute paths are not allowed.", "Path escapes the vault." or
// "Only Markdown (.md) files are allowed.".
Result<std::vector<std::string>> note_components(std::string_view rel);

// The full path of a note under the vault root, or the failure text of
// note_components. Links inside the vault are followed like any other path.
Result<std::filesystem::path> note_path(const std::filesystem::path& root, std::string_view rel);

// The heading a new note gets: its file name without the last extension
// ("a.b.md" gives "a.b", ".md" stays ".md"), or "Untitled" without a name.
std::string note_title(std::string_view rel);

// The note path as handed back after creation: leading separators removed,
// every other "\" turned into "/", nothing trimmed.
std::string returned_note_path(std::string_view rel);

struct VaultEntry {
  std::string rel;   // relative to the root, "/"-separated
  std::string name;  // the file's own name
  uint64_t size = 0;
  uint64_t modified_ms = 0;  // 0 for times before 1970
};

struct WalkLimits {
  int max_depth = 8;          // folders deeper than this are not entered
  size_t max_entries = 2000;  // once more are collected, no new folder is entered
};

// Every .md file under root, newest first (equal times keep the walk order).
// Names, sizes and times come from the folder enumeration; no file is opened.
// Dot-names are skipped; links to folders are followed, except into a folder
// already on the way down from the root (a link loop).
std::vector<VaultEntry> list_notes(const std::filesystem::path& root, WalkLimits limits = {});

}  // namespace orv::vault
