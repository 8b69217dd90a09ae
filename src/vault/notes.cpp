#include "vault/notes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/os_error.h"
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
    if (part.find('\0') != std::string::npos) return Error{os_error_text(EINVAL)};
    full /= part;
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

uint64_t millis_since_epoch(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

bool is_markdown_name(std::string_view name) {
  if (name.size() < 3) return false;
  const std::string_view end = name.substr(name.size() - 3);
  return end[0] == '.' && (end[1] == 'm' || end[1] == 'M') && (end[2] == 'd' || end[2] == 'D');
}

class Walker {
 public:
  Walker(WalkLimits limits, std::vector<VaultEntry>& out) : limits_(limits), out_(out) {}

  // parent_fd/name open the folder; prefix is its path under the root, with a
  // trailing "/" (empty for the root itself).
  void walk(int parent_fd, const char* name, int depth, std::string& prefix) {
    if (depth > limits_.max_depth || out_.size() > limits_.max_entries) return;
    const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // A link back to a folder on the way down (itself, a parent) would be
    // walked again and again to the depth limit, each copy branching anew.
    struct stat self {};
    if (::fstat(fd, &self) != 0 || on_path(self)) {
      ::close(fd);
      return;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return;
    }
    path_.push_back({self.st_dev, self.st_ino});
    const size_t prefix_len = prefix.size();
    while (const dirent* entry = ::readdir(dir)) {
      const char* entry_name = entry->d_name;
      if (entry_name[0] == '.') continue;
      const std::string_view view(entry_name);
      struct stat st {};
      bool have_stat = false;
      bool is_dir = entry->d_type == DT_DIR;
      if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
        // Links are followed: a link to a folder is walked like the folder.
        if (::fstatat(fd, entry_name, &st, 0) == 0) {
          have_stat = true;
          is_dir = S_ISDIR(st.st_mode);
        } else if (entry->d_type == DT_UNKNOWN) {
          continue;
        }
      }
      if (is_dir) {
        prefix.append(view).push_back('/');
        walk(fd, entry_name, depth + 1, prefix);
        prefix.resize(prefix_len);
        continue;
      }
      if (!is_markdown_name(view)) continue;
      // A dangling link still shows as an entry, with the link's own data.
      if (!have_stat && ::fstatat(fd, entry_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      prefix.append(view);
      std::string rel = text::utf8_lossy(prefix);
      std::replace(rel.begin(), rel.end(), '\\', '/');
      out_.push_back(VaultEntry{
          .rel = std::move(rel),
          .name = text::utf8_lossy(view),
          .size = static_cast<uint64_t>(st.st_size),
          .modified_ms = millis_since_epoch(st),
      });
      prefix.resize(prefix_len);
    }
    ::closedir(dir);
    path_.pop_back();
  }

 private:
  struct FolderId {
    dev_t dev;
    ino_t ino;
  };

  bool on_path(const struct stat& folder) const {
    return std::any_of(path_.begin(), path_.end(),
                       [&](const FolderId& id) { return id.dev == folder.st_dev && id.ino == folder.st_ino; });
  }

  WalkLimits limits_;
  std::vector<VaultEntry>& out_;
  // The folders from the root down to the one being read. Only these are
  // refused: a folder reached again by another way (a link from a sibling)
  // is listed there too, as it always was.
  std::vector<FolderId> path_;
};

}  // namespace

std::vector<VaultEntry> list_notes(const std::filesystem::path& root, WalkLimits limits) {
  std::vector<VaultEntry> entries;
  std::string prefix;
  Walker(limits, entries).walk(AT_FDCWD, root.c_str(), 0, prefix);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const VaultEntry& a, const VaultEntry& b) { return a.modified_ms > b.modified_ms; });
  return entries;
}

}  // namespace orv::vault
