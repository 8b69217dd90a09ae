#include "vault/notes.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include "core/files.h"
#include "core/text.h"

namespace orv::vault {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view drop_leading_separators(std::string_view s) {
  while (!s.empty() && is_separator(s.front())) s.remove_prefix(1);
  return s;
}

// Splits on both separators, keeping empty and "." components for the caller.
template <class Fn>
void for_each_component(std::string_view s, Fn fn) {
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || is_separator(s[i])) {
      fn(s.substr(start, i - start));
      start = i + 1;
    }
  }
}

}  // namespace

std::string strip_extended_prefix(std::string_view path) {
  constexpr std::string_view unc = "\\\\?\\UNC\\";
  constexpr std::string_view verbatim = "\\\\?\\";
  if (text::starts_with(path, unc)) return "\\\\" + std::string(path.substr(unc.size()));
  if (text::starts_with(path, verbatim)) return std::string(path.substr(verbatim.size()));
  return std::string(path);
}

Result<std::vector<std::string>> note_components(std::string_view rel) {
  const std::string_view text = drop_leading_separators(text::trim(rel));
  if (text.empty()) return Error{"Empty path."};
  // Windows reads a letter and a colon at the start as a drive ("C:x.md" is
  // relative to drive C's current folder), so it would leave the vault.
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') return Error{"Absolute paths are not allowed."};
  std::vector<std::string> parts;
  bool escapes = false;
  for_each_component(text, [&](std::string_view part) {
    if (escapes || part.empty() || part == ".") return;
    if (part == "..") {
      escapes = true;
      return;
    }
    parts.emplace_back(part);
  });
  if (escapes) return Error{"Path escapes the vault."};
  if (!text::ends_with(text::to_lower_ascii(text), ".md")) return Error{"Only Markdown (.md) files are allowed."};
  return parts;
}

Result<std::filesystem::path> note_path(const std::filesystem::path& root, std::string_view rel) {
  auto parts = note_components(rel);
  if (!parts) return std::move(parts).take_error();
  std::filesystem::path full = root;
  for (const std::string& part : *parts) {
    // The system would cut the name at a NUL byte and name another file.
    if (part.find('\0') != std::string::npos) return Error{std::make_error_code(std::errc::invalid_argument).message()};
    full /= files::path_from_utf8(part);
  }
  return full;
}

std::string note_title(std::string_view rel) {
  std::string_view name;
  for_each_component(rel, [&](std::string_view part) {
    if (!part.empty() && part != ".") name = part;
  });
  if (name.empty() || name == "..") return "Untitled";
  const size_t dot = name.rfind('.');
  // A name whose only dot leads it (".md") has no extension to drop.
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string returned_note_path(std::string_view rel) {
  std::string out(drop_leading_separators(rel));
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

namespace {

uint64_t millis_since_epoch(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

bool is_markdown_name(std::string_view name) {
  if (name.size() < 3) return false;
  const std::string_view end = name.substr(name.size() - 3);
  return end[0] == '.' && (end[1] == 'm' || end[1] == 'M') && (end[2] == 'd' || end[2] == 'D');
}

class Walker {
 public:
  Walker(WalkLimits limits, std::vector<VaultEntry>& out) : limits_(limits), out_(out) {}

  // Reads one open folder; prefix is its path under the root, with a
  // trailing "/" (empty for the root itself).
  void walk(files::Folder& folder, int depth, std::string& prefix) {
    // A link back to a folder on the way down (itself, a parent) would be
    // walked again and again to the depth limit, each copy branching anew.
    if (on_path(folder.id())) return;
    path_.push_back(folder.id());
    const size_t prefix_len = prefix.size();
    std::error_code ec;
    while (std::optional<files::Folder::Entry> entry = folder.next()) {
      const std::string& name = entry->name;
      if (name[0] == '.') continue;
      std::optional<files::FileInfo> info;
      bool is_dir = entry->kind == files::EntryKind::Folder;
      if (entry->kind == files::EntryKind::Link) {
        // Links are followed: a link to a folder is walked like the folder.
        info = folder.info(name, files::Links::Follow, ec);
        if (info) is_dir = info->kind == files::EntryKind::Folder;
      }
      if (is_dir) {
        if (depth + 1 > limits_.max_depth || out_.size() > limits_.max_entries) continue;
        std::optional<files::Folder> child = folder.open_folder(name, ec);
        if (!child) continue;
        prefix.append(name).push_back('/');
        walk(*child, depth + 1, prefix);
        prefix.resize(prefix_len);
        continue;
      }
      if (!is_markdown_name(name)) continue;
      // A dangling link still shows as an entry, with the link's own data.
      if (!info) info = folder.info(name, files::Links::Own, ec);
      if (!info) continue;
      prefix.append(name);
      std::string rel = text::utf8_lossy(prefix);
      std::replace(rel.begin(), rel.end(), '\\', '/');
      out_.push_back(VaultEntry{
          .rel = std::move(rel),
          .name = text::utf8_lossy(name),
          .size = info->size,
          .modified_ms = millis_since_epoch(info->modified),
      });
      prefix.resize(prefix_len);
    }
    path_.pop_back();
  }

 private:
  bool on_path(const files::FileId& folder) const {
    return std::find(path_.begin(), path_.end(), folder) != path_.end();
  }

  WalkLimits limits_;
  std::vector<VaultEntry>& out_;
  // The folders from the root down to the one being read. Only these are
  // refused: a folder reached again by another way (a link from a sibling)
  // is listed there too, as it always was.
  std::vector<files::FileId> path_;
};

}  // namespace

std::vector<VaultEntry> list_notes(const std::filesystem::path& root, WalkLimits limits) {
  std::vector<VaultEntry> entries;
  std::error_code ec;
  if (std::optional<files::Folder> folder = files::Folder::open(root, ec)) {
    std::string prefix;
    Walker(limits, entries).walk(*folder, 0, prefix);
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const VaultEntry& a, const VaultEntry& b) { return a.modified_ms > b.modified_ms; });
  return entries;
}

}  // namespace orv::vault
