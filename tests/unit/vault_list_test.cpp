// Listing the vault: what is found, the walk limits and the order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "lib/command.h"
#include "support.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

class VaultList : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(vault_);
    ASSERT_TRUE(t_.call("vault_set_path", {{"path", vault_.string()}}).ok());
  }

  Json list() {
    auto result = t_.call("vault_list");
    if (!result.ok()) ADD_FAILURE() << result.error();
    return result.ok() ? result.value() : Json::array();
  }

  std::vector<std::string> rels() {
    std::vector<std::string> out;
    for (const Json& entry : list()) out.push_back(entry["rel"].get<std::string>());
    return out;
  }

  // Writes a note with the given last-write time (seconds since 1970).
  void note(const fs::path& rel, std::string_view text = "x", long long seconds = 1700000000, long nanos = 0) {
    const fs::path file = vault_ / rel;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
  }

  // Many empty notes, without the cost of streams.
  void many_notes(const fs::path& folder, int count) {
    fs::create_directories(vault_ / folder);
    for (int i = 0; i < count; ++i) {
      const int fd = ::open((vault_ / folder / ("n" + std::to_string(i) + ".md")).c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }

  test::TestServices t_;
  fs::path vault_ = t_.dir.path() / "vault";
};

TEST_F(VaultList, ReportsNotesFromTheEnumerationNewestFirst) {
  note("old.md", "hello", 1000000000, 999999999);
  note("Daily/today.MD", "two lines\nhere", 1700000000, 123456789);
  note("before-1970.md", "", -86400);
  note("readme.txt");
  note("noext");
  note(".hidden.md");
  note(".obsidian/workspace.md");
  note("Daily/.trash/gone.md");
  fs::create_directories(vault_ / "empty");

  const Json expected = Json::parse(R"([
    {"rel":"Daily/today.MD","name":"today.MD","size":14,"modified_ms":1700000000123},
    {"rel":"old.md","name":"old.md","size":5,"modified_ms":1000000000999},
    {"rel":"before-1970.md","name":"before-1970.md","size":0,"modified_ms":0}
  ])");
  EXPECT_EQ(list(), expected);
  // the keys keep the order pages rely on
  EXPECT_EQ(list()[0].dump(), expected[0].dump());
}

TEST_F(VaultList, FollowsLinksToFoldersAndListsDanglingNoteLinks) {
  const fs::path outside = t_.dir.path() / "elsewhere";
  fs::create_directories(outside);
  std::ofstream(outside / "linked.md") << "x";
  fs::create_directory_symlink(outside, vault_ / "shared");
  fs::create_symlink(vault_ / "missing.md", vault_ / "broken.md");
  fs::create_symlink(outside / "linked.md", vault_ / "alias.md");

  auto found = rels();
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"alias.md", "broken.md", "shared/linked.md"}));
}

// With no notes the entry limit never stops the walk: eight links to the root
// alone made the listing open 8^8 folders, far past the test's time limit.
TEST_F(VaultList, AVaultOfLinksToItselfListsNothing) {
  for (int i = 0; i < 8; ++i) fs::create_directory_symlink(".", vault_ / ("self" + std::to_string(i)));
  EXPECT_EQ(rels(), std::vector<std::string>{});
}

// Links back up the way the walk came are not entered again; without that,
// six links to the root alone make the walk branch six ways on each of its
// eight levels. A folder reached by another way is still listed there.
TEST_F(VaultList, LinkLoopsAreNotWalkedAgain) {
  note("top.md");
  note("a/inside.md");
  for (int i = 0; i < 6; ++i) fs::create_directory_symlink(".", vault_ / ("self" + std::to_string(i)));
  fs::create_directory_symlink(vault_, vault_ / "a" / "root");
  fs::create_directory_symlink("..", vault_ / "a" / "up");
  fs::create_directory_symlink("../a", vault_ / "a" / "again");
  fs::create_directories(vault_ / "b");
  fs::create_directory_symlink("../a", vault_ / "b" / "to-a");
  fs::create_directory_symlink("../b", vault_ / "b" / "to-b");
  // Above the vault: walked, but the vault inside it is on the way down.
  std::ofstream(t_.dir.path() / "outside.md") << "x";
  fs::create_directory_symlink(t_.dir.path(), vault_ / "b" / "above-the-vault");

  auto found = rels();
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{
                       "a/inside.md",
                       "b/above-the-vault/outside.md",
                       "b/to-a/inside.md",
                       "top.md",
                   }));
}

TEST_F(VaultList, NamesThatAreNotUtf8AreListedWithReplacementCharacters) {
  note("caf\xe9.md");
  const Json entries = list();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["name"], "caf\xEF\xBF\xBD.md");
  EXPECT_EQ(entries[0]["rel"], "caf\xEF\xBF\xBD.md");
}

TEST_F(VaultList, ReadsFoldersUpToEightLevelsBelowTheRoot) {
  note("a/b/c/d/e/f/g/h/eight.md");
  note("a/b/c/d/e/f/g/h/i/nine.md");
  note("a/b/c/d/e/f/g/h/i/j/ten.md");
  EXPECT_EQ(rels(), std::vector<std::string>{"a/b/c/d/e/f/g/h/eight.md"});
}

// The entry limit is tested only on entering a folder, so the outcome does
// not depend on the order in which the system enumerates the root.
TEST_F(VaultList, StopsEnteringFoldersOnlyOnceMoreThan2000AreCollected) {
  struct Case {
    int folders;
    int notes_each;
    size_t listed;
  };
  const Case cases[] = {
      {1, 3000, 3000},  // a folder being read is always read to its end
      {3, 2001, 2001},  // the first folder passes the limit: no other is entered
      {3, 2000, 4000},  // 2000 is not more than 2000: the second is entered, the third not
  };
  for (const Case& c : cases) {
    fs::remove_all(vault_);
    for (int f = 0; f < c.folders; ++f) many_notes("f" + std::to_string(f), c.notes_each);
    const auto found = rels();
    EXPECT_EQ(found.size(), c.listed) << c.folders << " folders of " << c.notes_each;
    std::set<std::string> folders;
    for (const std::string& rel : found) folders.insert(rel.substr(0, rel.find('/')));
    EXPECT_EQ(folders.size(), (c.listed + c.notes_each - 1) / c.notes_each);
  }
}

TEST_F(VaultList, EqualTimesKeepTheWalkOrder) {
  for (int i = 0; i < 200; ++i) note("n" + std::to_string(i) + ".md", "x", i % 2 ? 1600000000 : 1500000000);
  std::vector<std::string> newer, older;
  for (const auto& entry : fs::directory_iterator(vault_)) {
    const std::string name = entry.path().filename().string();
    const int i = std::stoi(name.substr(1));
    (i % 2 ? newer : older).push_back(name);
  }
  std::vector<std::string> expected = newer;
  expected.insert(expected.end(), older.begin(), older.end());
  EXPECT_EQ(rels(), expected);
}

TEST_F(VaultList, AnEmptyVaultGivesAnEmptyArray) {
  const Json entries = list();
  EXPECT_TRUE(entries.is_array());
  EXPECT_TRUE(entries.empty());
}

}  // namespace
}  // namespace orv
