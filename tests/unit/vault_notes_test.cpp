// The text rules for note paths, titles and recorded folder paths.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "core/files.h"
#include "core/json.h"
#include "vault/notes.h"

namespace orv::vault {
namespace {

struct PathCase {
  std::string rel;
  const char* full;   // under /vault, or nullptr when refused
  const char* error;  // the refusal text
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << Json(c.rel).dump(); }

class NotePath : public ::testing::TestWithParam<PathCase> {};

// The path in UTF-8 with "/" between its parts, whatever the system's own
// separator.
std::string shown(const std::filesystem::path& path) {
  return files::utf8_of(path.generic_string<std::filesystem::path::value_type>());
}

TEST_P(NotePath, ConfinesTheNoteToTheVault) {
  const PathCase& c = GetParam();
  auto full = note_path("/vault", c.rel);
  if (c.full) {
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(shown(*full), c.full);
  } else {
    ASSERT_FALSE(full) << shown(*full);
    EXPECT_EQ(full.error(), c.error);
  }
}

constexpr const char* kAbsolute = "Absolute paths are not allowed.";
constexpr const char* kEscapes = "Path escapes the vault.";
constexpr const char* kNotMarkdown = "Only Markdown (.md) files are allowed.";
constexpr const char* kEmpty = "Empty path.";

INSTANTIATE_TEST_SUITE_P(
    Cases, NotePath,
    ::testing::Values(
        // the ending is tested on the whole text, in any letter case
        PathCase{"notes/Idea.MD", "/vault/notes/Idea.MD", nullptr}, PathCase{"notes/idea.txt", nullptr, kNotMarkdown},
        PathCase{"notes/.md", "/vault/notes/.md", nullptr}, PathCase{"notes.md/", nullptr, kNotMarkdown},
        // drives, wherever their separator points, and drive-relative paths
        PathCase{"C:\\x.md", nullptr, kAbsolute}, PathCase{"C:x.md", nullptr, kAbsolute},
        PathCase{"D:/x.md", nullptr, kAbsolute}, PathCase{"  z:\\x.md", nullptr, kAbsolute},
        // leading separators are dropped, so a share names folders inside the vault
        PathCase{"\\\\server\\share\\x.md", "/vault/server/share/x.md", nullptr},
        PathCase{"/Daily/today.md", "/vault/Daily/today.md", nullptr},
        PathCase{" \t\\notes\\x.md\u3000", "/vault/notes/x.md", nullptr},
        // parent components anywhere; the first offending component decides
        PathCase{"a/../b.md", nullptr, kEscapes}, PathCase{"../b.md", nullptr, kEscapes},
        PathCase{"a\\..\\..\\b.md", nullptr, kEscapes}, PathCase{"../b.txt", nullptr, kEscapes},
        PathCase{"C:/../b.md", nullptr, kAbsolute}, PathCase{"a/..b.md", "/vault/a/..b.md", nullptr},
        // current-folder and empty components are skipped
        PathCase{"./a.md", "/vault/a.md", nullptr}, PathCase{"a//b.md", "/vault/a/b.md", nullptr},
        PathCase{"a/./\\b.md", "/vault/a/b.md", nullptr},
        // names beyond ASCII are the characters sent, also where the system
        // keeps names in UTF-16
        PathCase{"\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.md", "/vault/\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.md", nullptr},
        // nothing left
        PathCase{"   ", nullptr, kEmpty}, PathCase{"///", nullptr, kEmpty}, PathCase{"", nullptr, kEmpty},
        PathCase{" \\/ ", nullptr, kEmpty},
        // the system would stop reading the name at the NUL and open "a"
        PathCase{std::string("a\0b.md", 6), nullptr, std::strerror(EINVAL)}));

TEST(NoteTitle, IsTheFileNameWithoutItsLastExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"Idea.md", "Idea"},
      {"a.b.md", "a.b"},
      {".md", ".md"},
      {"Ideas/Project plan.md", "Project plan"},
      {"\\Daily\\today.MD", "today"},
      {"x/..md", "."},
      {"", "Untitled"},
      {"a/..", "Untitled"},
  };
  for (const auto& [rel, title] : cases) EXPECT_EQ(note_title(rel), title) << rel;
}

TEST(ReturnedNotePath, DropsLeadingSeparatorsAndUsesSlashes) {
  EXPECT_EQ(returned_note_path("\\Daily\\today.md"), "Daily/today.md");
  EXPECT_EQ(returned_note_path("//a\\b/c.md"), "a/b/c.md");
  EXPECT_EQ(returned_note_path("Idea.md"), "Idea.md");
}

TEST(ExtendedPrefix, IsRemovedFromLocalAndShareFolders) {
  const std::pair<const char*, const char*> cases[] = {
      {"\\\\?\\D:\\Notes", "D:\\Notes"},
      {"\\\\?\\UNC\\server\\share\\Notes", "\\\\server\\share\\Notes"},
      {"\\\\server\\share\\Notes", "\\\\server\\share\\Notes"},
      {"D:\\Notes", "D:\\Notes"},
      {"/home/me/Notes", "/home/me/Notes"},
      {"\\\\?\\", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_extended_prefix(in), out) << in;
}

}  // namespace
}  // namespace orv::vault
