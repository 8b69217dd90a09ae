// The note-path check on any text: an accepted path names a Markdown file
// inside the vault, never the vault itself, a place outside it or a name the
// system would cut short.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/text.h"
#include "fuzz_check.h"
#include "vault/notes.h"

using orv::fuzz::require;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view rel(reinterpret_cast<const char*>(data), size);
  const std::string shown(rel);
  const fs::path root = "/vault/notes root";

  // Both calls get the same raw text: note_path must pass on a refusal by note_components word for
  // word.
  auto parts = orv::vault::note_components(rel);
  auto full = orv::vault::note_path(root, rel);
  if (!parts) {
    require(!full && full.error() == parts.error(), "note_path fails as note_components does", shown);
  } else {
    require(!parts->empty(), "an accepted path has a name", shown);
    for (const std::string& part : *parts) {
      require(!part.empty() && part != "." && part != "..", "no empty, current or parent component", shown);
      require(part.find_first_of("/\\") == std::string::npos, "no separator inside a component", shown);
    }
    require(orv::text::ends_with(orv::text::to_lower_ascii(parts->back()), ".md"), "the name ends in .md", shown);
    if (full) {
      const fs::path normal = full->lexically_normal();
      // The comparison goes component by component, so a sibling such as "/vault/notes rootx" does
      // not count as inside. For "/vault/notes root/a.md", r reaches the end of root and n stops
      // at "a.md"; for the vault itself both would reach their ends.
      const auto [r, n] = std::mismatch(root.begin(), root.end(), normal.begin(), normal.end());
      require(r == root.end(), "the path stays under the vault", shown + " -> " + normal.string());
      require(n != normal.end(), "the path is not the vault itself", shown + " -> " + normal.string());
      require(full->string().find('\0') == std::string::npos, "no NUL in the path", shown);
      require(normal == *full, "the path needs no normalising", shown + " -> " + full->string());
    } else {
      // A NUL inside a component is the one reason note_path may have to fail after
      // note_components has accepted the text. Any further refusal added to note_path alone trips
      // this check.
      require(std::any_of(parts->begin(), parts->end(),
                          [](const std::string& p) { return p.find('\0') != std::string::npos; }),
              "only a NUL refuses accepted components", shown);
    }
  }

  // These helpers get the raw text whether or not it was accepted above, so they must cope with
  // separators, NULs and bad UTF-8. Even empty input has to yield a title.
  const std::string back = orv::vault::returned_note_path(rel);
  require(back.find('\\') == std::string::npos && !back.starts_with("/"), "a returned path is /-separated and relative",
          shown);
  const std::string title = orv::vault::note_title(rel);
  require(!title.empty(), "a new note has a title", shown);
  (void)orv::vault::strip_extended_prefix(rel);
  return 0;
}
