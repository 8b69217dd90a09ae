// Listing the vault: what is found, the walk limits and the order.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "core/files.h"
#include "lib/command.h"
#include "support.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

class VaultList : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(vault_);
    ASSERT_TRUE(t_.call("vault_set_path", {{"path", files::utf8_of(vault_)}}).ok());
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
#ifdef _WIN32
    // 100-nanosecond ticks since 1601.
    const long long ticks = (seconds + 11644473600LL) * 10000000 + nanos / 100;
    const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const HANDLE handle = ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << files::utf8_of(file);
    EXPECT_TRUE(::SetFileTime(handle, nullptr, &time, &time)) << files::utf8_of(file);
    ::CloseHandle(handle);
#else
    const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
#endif
  }

  // Many empty notes, without the cost of streams.
  void many_notes(const fs::path& folder, int count) {
    fs::create_directories(vault_ / folder);
    for (int i = 0; i < count; ++i) {
      ASSERT_FALSE(files::create_new(vault_ / folder / ("n" + std::to_string(i) + ".md"), "")) << i;
    }
  }

  test::TestServices t_;
  fs::path vault_ = t_.dir.path() / "vault";
};

TEST_F(VaultList, ReportsNotesFromTheEnumerationNewestFirst) {
  note("old.md", "hello", 1000000000, 999999999);
  note("Daily/today.MD", "two lines\nhere", 1700000000, 123456789);
  note(fs::path(u8"\u00e9t\u00e9") / fs::path(u8"\u65e5\u672c.md"), "caf\xc3\xa9", 1600000000);
  note("before-1970.md", "", -86400);
  note("readme.txt");
  note("noext");
  note(".hidden.md");
  note(".obsidian/workspace.md");
  note("Daily/.trash/gone.md");
  fs::create_directories(vault_ / "empty");

  const Json expected = Json::parse(R"([
    {"rel":"Daily/today.MD","name":"today.MD","size":14,"modified_ms":1700000000123},
    {"rel":"\u00e9t\u00e9/\u65e5\u672c.md","name":"\u65e5\u672c.md","size":5,"modified_ms":1600000000000},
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
  ORV_MAKE_LINK(outside, vault_ / "shared", true);
  ORV_MAKE_LINK(vault_ / "missing.md", vault_ / "broken.md", false);
  ORV_MAKE_LINK(outside / "linked.md", vault_ / "alias.md", false);

  auto found = rels();
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"alias.md", "broken.md", "shared/linked.md"}));
}

// With no notes the entry limit never stops the walk: eight links to the root
// alone made the listing open 8^8 folders, far past the test's time limit.
TEST_F(VaultList, AVaultOfLinksToItselfListsNothing) {
  for (int i = 0; i < 8; ++i) ORV_MAKE_LINK(".", vault_ / ("self" + std::to_string(i)), true);
  EXPECT_EQ(rels(), std::vector<std::string>{});
}

// Links back up the way the walk came are not entered again; without that,
// six links to the root alone make the walk branch six ways on each of its
// eight levels. A folder reached by another way is still listed there.
TEST_F(VaultList, LinkLoopsAreNotWalkedAgain) {
  note("top.md");
  note("a/inside.md");
  for (int i = 0; i < 6; ++i) ORV_MAKE_LINK(".", vault_ / ("self" + std::to_string(i)), true);
  ORV_MAKE_LINK(vault_, vault_ / "a" / "root", true);
  ORV_MAKE_LINK("..", vault_ / "a" / "up", true);
  ORV_MAKE_LINK(fs::path("..") / "a", vault_ / "a" / "again", true);
  fs::create_directories(vault_ / "b");
  ORV_MAKE_LINK(fs::path("..") / "a", vault_ / "b" / "to-a", true);
  ORV_MAKE_LINK(fs::path("..") / "b", vault_ / "b" / "to-b", true);
  // Above the vault: walked, but the vault inside it is on the way down.
  std::ofstream(t_.dir.path() / "outside.md") << "x";
  ORV_MAKE_LINK(t_.dir.path(), vault_ / "b" / "above-the-vault", true);

  auto found = rels();
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{
                       "a/inside.md",
                       "b/above-the-vault/outside.md",
                       "b/to-a/inside.md",
                       "top.md",
                   }));
}

// POSIX names are bytes, Windows names UTF-16 units: a byte that begins no
// character, or a half of a surrogate pair, is a name no text can carry.
// NTFS keeps such a name; Wine, which keeps names in UTF-8 on the file system
// beneath it, refuses to make one, and the case is skipped there.
TEST_F(VaultList, NamesThatAreNotUtf8AreListedWithReplacementCharacters) {
#ifdef _WIN32
  const fs::path name(std::wstring(L"caf\xD800.md"));
  if (files::replace(vault_ / name, "x", files::Access::Default)) {
    GTEST_SKIP() << "this file system takes no name with half a surrogate pair";
  }
#else
  note("caf\xe9.md");
#endif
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
    const std::string name = files::utf8_of(entry.path().filename());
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
