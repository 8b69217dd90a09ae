// Choosing the vault folder and reading, writing and creating notes through
// the commands as pages call them.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "core/files.h"
#include "core/os_error.h"
#include "lib/command.h"
#include "support.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// The path as the commands take it: UTF-8 text.
std::string text_of(const fs::path& path) { return files::utf8_of(path); }
using test::system_text;

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string, so a comparison with non-empty text also proves that the file exists.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Makes missing parent folders and replaces any earlier content. The stream is a temporary, closed
// at the end of the statement, so the bytes can be read back at once.
void put(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Gives each test its own services and a vault already chosen through vault_set_path. Tests act
// through run(), which sends a command name and JSON arguments as a page would, and then look at
// the disk directly with slurp, names_in and mode_of, so that a command's own answer is never the
// only evidence.
class VaultFiles : public ::testing::Test {
 protected:
  // The folder has to exist first, since vault_set_path refuses a path that is not a folder.
  void SetUp() override {
    fs::create_directories(vault_);
    auto chosen = t_.call("vault_set_path", {{"path", text_of(vault_)}});
    ASSERT_TRUE(chosen.ok()) << chosen.error();
  }

  CommandResult run(std::string_view name, const Json& raw = Json::object()) { return t_.call(name, raw); }
  fs::path config() const { return t_.services.paths.config_dir; }

  test::TestServices t_;
  // Canonical because the command records the resolved path: if the temporary folder were itself
  // reached through a link, the expected texts would differ. Declared after t_, whose folder it
  // reads.
  fs::path vault_ = fs::canonical(t_.dir.path()) / "Notes";
};

TEST_F(VaultFiles, SetPathRecordsTheCanonicalFolderCompactly) {
  fs::create_directories(vault_ / "sub");
  ORV_MAKE_LINK(vault_ / "sub", t_.dir.path() / "link", true);
  // "link" points at Notes/sub, so "link/../sub" means Notes/sub. Cancelling "link/.." as text
  // would give a "sub" beside the vault, which does not exist. The blanks around the path must be
  // trimmed as well.
  const std::string typed = "  \t" + text_of(t_.dir.path() / "link" / ".." / "sub") + "  \n";
  // the link is resolved before ".." is applied
  const std::string expected = text_of(vault_ / "sub");

  auto chosen = run("vault_set_path", {{"path", typed}});
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_EQ(chosen.value(), expected);
  // The exact bytes are compared: no spaces, no newline at the end.
  EXPECT_EQ(slurp(config() / "vault.json"), "{\"path\":" + Json(expected).dump() + "}");
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(config().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
}

// A folder named beyond ASCII, typed with "..", "." and a separator at the
// end, is recorded as one clean path in UTF-8, and the notes are found there.
TEST_F(VaultFiles, SetPathRecordsAFolderNamedBeyondAscii) {
  const fs::path folder = vault_ / fs::path(u8"Zo\u00eb") / fs::path(u8"\u65e5\u8a18");
  fs::create_directories(folder / "sub");
  const std::string typed = text_of(folder / "sub" / ".." / ".") + "/";
  auto chosen = run("vault_set_path", {{"path", typed}});
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  const std::string expected = text_of(folder);
  EXPECT_EQ(chosen.value(), expected);
  // The bytes C3 AB are "ë" in UTF-8, which shows that the recorded text is not in some local code
  // page.
  EXPECT_NE(expected.find("Zo\xc3\xab"), std::string::npos) << expected;
  EXPECT_EQ(slurp(config() / "vault.json"), "{\"path\":" + Json(expected).dump() + "}");
  ASSERT_TRUE(run("vault_create", {{"rel", "a.md"}}).ok());
  EXPECT_EQ(slurp(folder / "a.md"), "# a\n\n");
  auto listed = run("vault_list");
  ASSERT_TRUE(listed.ok()) << listed.error();
  // The empty "sub" folder adds no entry of its own.
  ASSERT_EQ(listed.value().size(), 1u);
  EXPECT_EQ(listed.value()[0]["rel"], "a.md");
}

TEST_F(VaultFiles, SetPathRefusesWhatIsNotAFolderAndKeepsTheRecord) {
  put(vault_ / "file.md", "x");
  const std::string before = slurp(config() / "vault.json");
  // The last path holds a NUL, hence the explicit length of 3. Cut off at the NUL it would name
  // the vault itself and be accepted, so the whole text has to be judged.
  for (const std::string& path : {text_of(vault_ / "file.md"), text_of(vault_ / "missing"), std::string("   "),
                                  text_of(vault_) + std::string("\0/x", 3)}) {
    auto chosen = run("vault_set_path", {{"path", path}});
    ASSERT_FALSE(chosen.ok()) << path;
    EXPECT_EQ(chosen.error(), "That isn't a folder.") << path;
  }
  EXPECT_EQ(slurp(config() / "vault.json"), before);
}

TEST_F(VaultFiles, SetPathReportsAConfigFolderThatCannotBeMade) {
  // With a plain file in its place the configuration folder cannot be created. The wording is the
  // system's, so the test only asks that there is some.
  fs::remove_all(config());
  put(config(), "a file where the folder belongs");
  auto chosen = run("vault_set_path", {{"path", text_of(vault_)}});
  ASSERT_FALSE(chosen.ok());
  EXPECT_FALSE(chosen.error().empty());
  EXPECT_EQ(slurp(config()), "a file where the folder belongs");
}

TEST_F(VaultFiles, EveryCommandRefusesWithoutAUsableRecord) {
  struct Case {
    const char* vault_json;  // nullptr: no file
    const char* error;       // nullptr: the JSON reader's text
  };
  // Bytes that are not UTF-8 count as no vault chosen, while an empty file is read as JSON and
  // fails there. Valid JSON without a string under "path", including an array, gets the third
  // message.
  const Case cases[] = {
      {nullptr, "No vault chosen yet."},
      {"\xff\xfe{}", "No vault chosen yet."},
      {"", nullptr},
      {"{\"path\":", nullptr},
      {"{\"path\":42}", "No vault path stored."},
      {"[\"/tmp\"]", "No vault path stored."},
      {"{\"other\":\"/tmp\"}", "No vault path stored."},
  };
  // The arguments are valid in themselves, so a refusal can only come from the record.
  const std::pair<const char*, Json> commands[] = {
      {"vault_list", Json::object()},
      {"vault_read", {{"rel", "a.md"}}},
      {"vault_write", {{"rel", "a.md"}, {"content", "x"}}},
      {"vault_create", {{"rel", "a.md"}}},
  };
  for (const Case& c : cases) {
    fs::remove(config() / "vault.json");
    // An empty string still writes a file, with nothing in it; only nullptr leaves the record
    // missing.
    if (c.vault_json) put(config() / "vault.json", c.vault_json);
    for (const auto& [name, args] : commands) {
      auto result = run(name, args);
      ASSERT_FALSE(result.ok()) << name;
      if (c.error) {
        EXPECT_EQ(result.error(), c.error) << name << " with " << (c.vault_json ? c.vault_json : "no file");
      } else {
        EXPECT_NE(result.error().find("parse error"), std::string::npos) << result.error();
      }
    }
  }
  EXPECT_FALSE(fs::exists(vault_ / "a.md"));
}

TEST_F(VaultFiles, ADeletedVaultFolderIsReportedAndNotRecreated) {
  put(vault_ / "a.md", "x");
  fs::remove_all(vault_);
  // Both saves name a subfolder. Saving normally makes missing folders, which would bring the
  // vault back to life if its absence were not noticed first.
  const std::pair<const char*, Json> commands[] = {
      {"vault_list", Json::object()},
      {"vault_read", {{"rel", "a.md"}}},
      {"vault_write", {{"rel", "sub/a.md"}, {"content", "x"}}},
      {"vault_create", {{"rel", "sub/b.md"}}},
  };
  for (const auto& [name, args] : commands) {
    auto result = run(name, args);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), "The chosen vault folder no longer exists.") << name;
  }
  EXPECT_FALSE(fs::exists(vault_));
}

TEST_F(VaultFiles, NotePathRefusalsReachEveryNoteCommand) {
  for (const char* name : {"vault_read", "vault_write", "vault_create"}) {
    // From the vault this leads to a file right beside it, the place checked at the end.
    Json args = {{"rel", "../outside.md"}};
    if (std::string_view(name) == "vault_write") args["content"] = "x";
    auto result = run(name, args);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), "Path escapes the vault.") << name;
  }
  EXPECT_FALSE(fs::exists(vault_.parent_path() / "outside.md"));
}

TEST_F(VaultFiles, ReadGivesTheWholeTextOrTheReason) {
  // The text is long and ends in multi-byte characters, so a read that stopped early or split a
  // character would show in the comparison.
  std::string big(300000, 'a');
  big += "\n— ✓ end";
  put(vault_ / "Daily" / "today.md", big);
  // Backslashes count as separators and a leading one is dropped: this reads Daily/today.md inside
  // the vault.
  auto text = run("vault_read", {{"rel", "\\Daily\\today.md"}});
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), big);

  // E9 is "é" in Latin-1 but an unfinished sequence in UTF-8. The note is refused rather than
  // shown with replaced characters, which a later save would write back over the original bytes.
  put(vault_ / "latin1.md", "caf\xe9");
  fs::create_directories(vault_ / "folder.md");
  // Windows opens no folder as a file, and says so as it refuses access.
  const std::pair<const char*, std::string> failures[] = {
      {"latin1.md", "stream did not contain valid UTF-8"},
      {"missing.md", system_text(ENOENT, 2 /* ERROR_FILE_NOT_FOUND */)},
      {"folder.md", system_text(EISDIR, 5 /* ERROR_ACCESS_DENIED */)},
  };
  for (const auto& [rel, error] : failures) {
    auto result = run("vault_read", {{"rel", rel}});
    ASSERT_FALSE(result.ok()) << rel;
    EXPECT_EQ(result.error(), error) << rel;
  }
}

TEST_F(VaultFiles, WriteMakesMissingFoldersAndReplacesTheWholeNote) {
  auto written = run("vault_write", {{"rel", "new/sub/note.md"}, {"content", "long first text\n"}});
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_TRUE(written.value().is_null());
  EXPECT_EQ(slurp(vault_ / "new" / "sub" / "note.md"), "long first text\n");

  // The second text is shorter on purpose: writing over the first without cutting it off would
  // leave "first text" remains behind. The backslashes name the same note as before.
  written = run("vault_write", {{"rel", "new\\sub\\note.md"}, {"content", "short"}});
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(slurp(vault_ / "new" / "sub" / "note.md"), "short");
}

// Every entry name in a folder, sorted: shows a leftover temporary file.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(text_of(entry.path().filename()));
  // Directory iteration has no defined order, so sorting is what makes the lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

#ifndef _WIN32
mode_t mode_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) ADD_FAILURE() << file << ": " << std::strerror(errno);
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. If
  // stat fails, the test is marked as failed and the mode reads as 0.
  return st.st_mode & 07777;
}

TEST_F(VaultFiles, WriteKeepsTheMode) {
  put(vault_ / "private.md", "old");
  // A save puts a new file in the note's place, so the mode has to be carried over. 0640 differs
  // from the usual 0644 or 0600 of a new file, so a default cannot pass for it.
  ASSERT_EQ(::chmod((vault_ / "private.md").c_str(), 0640), 0);
  auto written = run("vault_write", {{"rel", "private.md"}, {"content", "new private"}});
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(slurp(vault_ / "private.md"), "new private");
  EXPECT_EQ(mode_of(vault_ / "private.md"), 0640u);
}
#endif

TEST_F(VaultFiles, WriteWritesThroughLinks) {
  put(vault_ / "private.md", "old");
  put(vault_ / "shared" / "real.md", "old real");
  // The links form a chain, alias2.md to alias.md to shared/real.md, while dangling.md points at a
  // file not made yet. The targets are relative, so each is resolved from the folder its link is
  // in.
  ORV_MAKE_LINK(fs::path("shared") / "real.md", vault_ / "alias.md", false);
  ORV_MAKE_LINK("alias.md", vault_ / "alias2.md", false);
  ORV_MAKE_LINK(fs::path("shared") / "later.md", vault_ / "dangling.md", false);

  const std::pair<const char*, const char*> saves[] = {
      {"private.md", "new private"},
      {"alias2.md", "through two links"},
      {"dangling.md", "made where the link points"},
  };
  for (const auto& [rel, content] : saves) {
    auto written = run("vault_write", {{"rel", rel}, {"content", content}});
    ASSERT_TRUE(written.ok()) << rel << ": " << written.error();
  }
  EXPECT_EQ(slurp(vault_ / "private.md"), "new private");
  EXPECT_EQ(slurp(vault_ / "shared" / "real.md"), "through two links");
  EXPECT_EQ(slurp(vault_ / "shared" / "later.md"), "made where the link points");
  // A rename onto the link's own name would put a plain file there and cut the note off from its
  // target. The listings after this show that no temporary file stays in either folder.
  for (const char* link : {"alias.md", "alias2.md", "dangling.md"}) EXPECT_TRUE(fs::is_symlink(vault_ / link)) << link;
  EXPECT_EQ(names_in(vault_),
            (std::vector<std::string>{"alias.md", "alias2.md", "dangling.md", "private.md", "shared"}));
  EXPECT_EQ(names_in(vault_ / "shared"), (std::vector<std::string>{"later.md", "real.md"}));

  // A link to itself never leads to a file, so following links has to end with an error instead of
  // going round for ever.
  ORV_MAKE_LINK("loop.md", vault_ / "loop.md", false);
  auto looped = run("vault_write", {{"rel", "loop.md"}, {"content", "x"}});
  ASSERT_FALSE(looped.ok());
  EXPECT_EQ(looped.error(), system_text(ELOOP, 1921 /* ERROR_CANT_RESOLVE_FILENAME */));
}

TEST_F(VaultFiles, SetPathKeepsTheRecordBehindALink) {
  const fs::path kept = t_.dir.path() / "dotfiles" / "vault.json";
  fs::create_directories(kept.parent_path());
  // The record moves elsewhere and a link takes its place. Choosing another folder must then
  // update the file behind the link and leave the link standing.
  fs::rename(config() / "vault.json", kept);
  ORV_MAKE_LINK(kept, config() / "vault.json", false);
  fs::create_directories(vault_ / "sub");
  auto chosen = run("vault_set_path", {{"path", text_of(vault_ / "sub")}});
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_TRUE(fs::is_symlink(config() / "vault.json"));
  EXPECT_EQ(slurp(kept), "{\"path\":" + Json(text_of(vault_ / "sub")).dump() + "}");
}

// A save replaces the note by a rename, which needs only the folder's
// permission: a note its owner made read-only must still be refused.
#ifdef _WIN32
TEST_F(VaultFiles, AReadOnlyNoteIsNotReplaced) {
  if (!test::read_only_files_hold()) GTEST_SKIP() << "read-only files can be written here (Wine run by root)";
  put(vault_ / "locked.md", "keep");
  ASSERT_TRUE(::SetFileAttributesW((vault_ / "locked.md").c_str(), FILE_ATTRIBUTE_READONLY));
  auto written = run("vault_write", {{"rel", "locked.md"}, {"content", "lost"}});
  // Cleared before the assertions, because a failing ASSERT returns at once and Windows does not
  // delete a file still marked read-only.
  EXPECT_TRUE(::SetFileAttributesW((vault_ / "locked.md").c_str(), FILE_ATTRIBUTE_NORMAL));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), os_error_text(ERROR_ACCESS_DENIED));
  EXPECT_EQ(slurp(vault_ / "locked.md"), "keep");
  EXPECT_EQ(names_in(vault_), std::vector<std::string>{"locked.md"});
}
#else
TEST_F(VaultFiles, AReadOnlyNoteIsNotReplaced) {
  put(vault_ / "locked.md", "keep");
  ASSERT_EQ(::chmod((vault_ / "locked.md").c_str(), 0444), 0);
  // Root may write anything: the save runs as another user, who may write
  // the folder and read the record, but not the note.
  for (const fs::path& dir : {t_.dir.path(), config()}) ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((config() / "vault.json").c_str(), 0644), 0);
  // Anyone may create and rename files in the vault, so a refusal can only come from the note's
  // own mode.
  ASSERT_EQ(::chmod(vault_.c_str(), 0777), 0);
  // Giving up root cannot be undone, so it happens in a child process and the test itself keeps
  // its user.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  // The child leaves through _exit on every path, so it never runs the fixture's destructors or
  // the rest of the test program. Its exit code is all it reports to the parent.
  if (child == 0) {
    // The group goes first: once the user has changed, the process may no longer change its group.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(4);
    auto written = run("vault_write", {{"rel", "locked.md"}, {"content", "lost"}});
    ::_exit(written.ok() ? 2 : written.error() == std::strerror(EACCES) ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "2: saved, 3: another error, 4: could not change user; status " << status;
  EXPECT_EQ(slurp(vault_ / "locked.md"), "keep");
  EXPECT_EQ(mode_of(vault_ / "locked.md"), 0444u);
  EXPECT_EQ(names_in(vault_), std::vector<std::string>{"locked.md"});
}
#endif

// Windows has no limit on the size of a process's files to cut a write
// short, no signal to end a process half way through one and no small file
// system an unprivileged test can make: these stay POSIX cases.
#ifdef _WIN32
TEST_F(VaultFiles, AWriteCutShortLeavesTheNoteAsItWas) {
  GTEST_SKIP() << "Windows has no limit on a process's file sizes to cut a write short";
}
TEST_F(VaultFiles, AProgramKilledHalfWayThroughASaveLeavesTheNote) {
  GTEST_SKIP() << "Windows has no signal that ends a process half way through a write";
}
TEST(VaultOnSmallDisk, AFailedSaveKeepsTheNoteAndTheRecordByteForByte) {
  GTEST_SKIP() << "Windows gives an unprivileged test no small file system to fill";
}
#else
TEST_F(VaultFiles, AWriteCutShortLeavesTheNoteAsItWas) {
  // The old note, 45000 bytes, fits under the 50000 limit, and the new text of 128000 does not.
  // The write therefore starts well and fails part of the way through.
  const std::string old_text(45000, 'o');
  put(vault_ / "note.md", old_text);
  // No file of this process may grow past 50 kB: the write fails half way,
  // as on a full disk, and the process is told by EFBIG, not by a signal.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
  // without privileges.
  small.rlim_cur = 50000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = run("vault_write", {{"rel", "note.md"}, {"content", std::string(128000, 'n')}});
  // Restored before the results are checked, so that a failing ASSERT cannot leave the limit on
  // for later tests.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  ::signal(SIGXFSZ, SIG_DFL);

  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), std::strerror(EFBIG));
  EXPECT_EQ(slurp(vault_ / "note.md"), old_text);
  // After an error the save is still running and must remove its partial file itself.
  EXPECT_EQ(names_in(vault_), std::vector<std::string>{"note.md"});
}

TEST_F(VaultFiles, AProgramKilledHalfWayThroughASaveLeavesTheNote) {
  const std::string old_text(45000, 'o');
  put(vault_ / "note.md", old_text);
  // The signal ends the whole process, so the save runs in a child and the parent looks at what is
  // left.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {
    // Past 50 kB the system ends the process in the middle of its write.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Read first so that the hard limit is kept; only the soft one changes.
    rlimit small{};
    ::getrlimit(RLIMIT_FSIZE, &small);
    small.rlim_cur = 50000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    ::signal(SIGXFSZ, SIG_DFL);
    (void)run("vault_write", {{"rel", "note.md"}, {"content", std::string(128000, 'n')}});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Reaching _exit would mean that the save returned, and nothing would have been shown about
  // being killed half way.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the save ended by itself with status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(slurp(vault_ / "note.md"), old_text);
  // What the killed save left behind is a dot-name, never listed as a note.
  auto listed = run("vault_list");
  // A killed process cannot tidy up, so the folder may hold a partial file here. The check is on
  // what vault_list shows, not on the folder's entries.
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed.value().size(), 1u);
  EXPECT_EQ(listed.value()[0]["rel"], "note.md");
}

// The vault and the configuration folder on a 64 kB file system that runs out
// of space half way through a save.
class VaultOnSmallDisk : public ::testing::Test {
 protected:
  // The mount covers the temporary folder, so the vault has to be made after it. A skip here also
  // keeps the test body from running.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    if (::mount("tmpfs", t_.dir.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a small file system: " << std::strerror(errno);
    }
    // Set before anything else can fail, so that TearDown unmounts even when choosing the vault
    // does not work.
    mounted_ = true;
    fs::create_directories(vault_ / "other");
    auto chosen = t_.call("vault_set_path", {{"path", vault_.string()}});
    ASSERT_TRUE(chosen.ok()) << chosen.error();
  }
  // Runs after a skip too, hence the flag. MNT_DETACH takes the mount out of the tree even while
  // something still uses it, before t_ is destroyed.
  void TearDown() override {
    if (mounted_) ::umount2(t_.dir.path().c_str(), MNT_DETACH);
  }

  CommandResult run(std::string_view name, const Json& raw) { return t_.call(name, raw); }

  // Takes every free byte.
  void fill_disk() {
    const int fd = ::open((t_.dir.path() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'f');
    // Whole 4 kB chunks go first; single bytes then use up whatever is too small for a chunk.
    // errno is checked between the loops, while it still belongs to the failed write.
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    const char one = 'f';
    while (::write(fd, &one, 1) > 0) {
    }
    ::close(fd);
  }

  test::TestServices t_;
  fs::path vault_ = t_.dir.path() / "Notes";
  bool mounted_ = false;
};

TEST_F(VaultOnSmallDisk, AFailedSaveKeepsTheNoteAndTheRecordByteForByte) {
  // The note takes 45001 of the 65536 bytes. The 128000 of the next save cannot fit in what is
  // left, so it fails while the old note is still in place.
  const std::string old_text = std::string(45000, 'o') + "\n";
  ASSERT_TRUE(run("vault_write", {{"rel", "note.md"}, {"content", old_text}}).ok());

  auto written = run("vault_write", {{"rel", "note.md"}, {"content", std::string(128000, 'n')}});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), std::strerror(ENOSPC));
  EXPECT_EQ(slurp(vault_ / "note.md"), old_text);
  // The failed save must also give its space back by removing its partial file.
  EXPECT_EQ(names_in(vault_), (std::vector<std::string>{"note.md", "other"}));

  // Taken before the disk is full, to compare with the record after the refused change.
  const std::string record = slurp(t_.services.paths.config_dir / "vault.json");
  // With no byte free even five characters cannot be saved, since the new text needs room beside
  // the old. The create must leave no empty note, and "other" exists, so choosing it can only fail
  // on writing the record.
  fill_disk();
  const std::pair<const char*, Json> saves[] = {
      {"vault_write", {{"rel", "note.md"}, {"content", "short"}}},
      {"vault_create", {{"rel", "new.md"}}},
      {"vault_set_path", {{"path", (vault_ / "other").string()}}},
  };
  for (const auto& [name, args] : saves) {
    auto result = run(name, args);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), std::strerror(ENOSPC)) << name;
  }
  EXPECT_EQ(slurp(vault_ / "note.md"), old_text);
  EXPECT_EQ(names_in(vault_), (std::vector<std::string>{"note.md", "other"}));
  EXPECT_EQ(slurp(t_.services.paths.config_dir / "vault.json"), record);
  EXPECT_EQ(names_in(t_.services.paths.config_dir), std::vector<std::string>{"vault.json"});
}
#endif

TEST_F(VaultFiles, WriteReportsTheSystemTextWhenAFileBlocksTheFolder) {
  // "blocker" is a plain file, so no folder of that name can be made for the note. The error text
  // depends on the system, but the file must survive.
  put(vault_ / "blocker", "keep me");
  auto written = run("vault_write", {{"rel", "blocker/note.md"}, {"content", "x"}});
  ASSERT_FALSE(written.ok());
  EXPECT_FALSE(written.error().empty());
  EXPECT_EQ(slurp(vault_ / "blocker"), "keep me");

  // Here the note's own name is taken by a folder, which is refused and not replaced.
  fs::create_directories(vault_ / "dir.md");
  written = run("vault_write", {{"rel", "dir.md"}, {"content", "x"}});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), std::strerror(EISDIR));
}

TEST_F(VaultFiles, CreateWritesTheTitleHeadingAndReturnsTheNotePath) {
  struct Case {
    const char* rel;
    const char* returned;
    fs::path file;
    const char* content;
  };
  // The heading is the last part of the path without its ".md", in either case: "a.b.md" gives
  // "a.b". A note named just ".md" keeps the whole name. The returned path has leading separators
  // removed and "/" between its parts.
  const Case cases[] = {
      {"Idea.md", "Idea.md", "Idea.md", "# Idea\n\n"},
      {"Idea2.MD", "Idea2.MD", "Idea2.MD", "# Idea2\n\n"},
      {"a.b.md", "a.b.md", "a.b.md", "# a.b\n\n"},
      {".md", ".md", ".md", "# .md\n\n"},
      {"\\Daily\\today.md", "Daily/today.md", "Daily/today.md", "# today\n\n"},
      {"//Ideas/Project plan.md", "Ideas/Project plan.md", "Ideas/Project plan.md", "# Project plan\n\n"},
      {"new/sub/note.md", "new/sub/note.md", "new/sub/note.md", "# note\n\n"},
  };
  for (const Case& c : cases) {
    auto created = run("vault_create", {{"rel", c.rel}});
    ASSERT_TRUE(created.ok()) << c.rel << ": " << created.error();
    EXPECT_EQ(created.value(), c.returned);
    EXPECT_EQ(slurp(vault_ / c.file), c.content) << c.rel;
  }
}

// Names beyond ASCII are the characters a page sent, on disk and back.
TEST_F(VaultFiles, NotesNamedBeyondAsciiAreMadeReadListedAndSaved) {
  const std::string rel = "\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.md";  // é/日本.md
  auto created = run("vault_create", {{"rel", rel}});
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(created.value(), rel);
  // The path is built from code points and not from rel, so a name garbled on its way to disk
  // would not be found here.
  EXPECT_EQ(slurp(vault_ / fs::path(u8"\u00e9") / fs::path(u8"\u65e5\u672c.md")), "# \xe6\x97\xa5\xe6\x9c\xac\n\n");

  ASSERT_TRUE(run("vault_write", {{"rel", rel}, {"content", "caf\xc3\xa9"}}).ok());
  auto text = run("vault_read", {{"rel", rel}});
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), "caf\xc3\xa9");
  auto listed = run("vault_list");
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed.value().size(), 1u);
  EXPECT_EQ(listed.value()[0]["rel"], rel);
  EXPECT_EQ(listed.value()[0]["name"], "\xe6\x97\xa5\xe6\x9c\xac.md");
}

TEST_F(VaultFiles, CreateNeverReplacesAnything) {
  put(vault_ / "Idea.md", "my thoughts");
  fs::create_directories(vault_ / "Folder.md" / "inside");
  // "/Idea.md" is the same note by another spelling, and "Folder.md" is a folder with a note's
  // name.
  std::vector<const char*> rels = {"Idea.md", "/Idea.md", "Folder.md"};
  // Where links can be made, a dangling one counts as a note too.
  if (!test::make_link(vault_ / "nowhere.md", vault_ / "dangling.md", false)) rels.push_back("dangling.md");
  for (const char* rel : rels) {
    auto created = run("vault_create", {{"rel", rel}});
    ASSERT_FALSE(created.ok()) << rel;
    EXPECT_EQ(created.error(), "A note with that name already exists.") << rel;
  }
  EXPECT_EQ(slurp(vault_ / "Idea.md"), "my thoughts");
  EXPECT_TRUE(fs::is_directory(vault_ / "Folder.md" / "inside"));
  // symlink_status does not follow links, so this shows that nothing at all was created at the
  // dangling link's target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(vault_ / "nowhere.md")));
}

}  // namespace
}  // namespace orv
