/*
 * Runs replace and create_new against real files in a temporary folder and checks the bytes, the
 * access a file ends up with, the step and error reported on failure, and that no extra file stays
 * behind. Tests set files up with put and read the outcome back with slurp and names_in. POSIX
 * builds compare modes, Windows builds compare attributes. The umask and the file size limit
 * belong to the whole process, so the code that changes them puts them back before the results are
 * asserted.
 */
#include "core/files.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace orv::files {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed when the statement ends, before a caller
// reads or replaces the file. Binary mode keeps Windows from translating line ends.
void put(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// A file that can't be opened reads as an empty string, so comparing with non-empty text also
// catches a missing file.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Sorted because a directory iterator gives no fixed order. It doesn't descend: a folder counts as
// one name, whatever it holds.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(utf8_of(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

#ifndef _WIN32
// The mask drops the file type bits and keeps the permissions with the setuid, setgid and sticky
// bits, so a stray special bit fails a comparison too.
mode_t mode_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st.st_mode & 07777;
}

// Runs fn while no file of this process may grow past `limit` bytes: a write
// beyond it fails with EFBIG, as on a full disk.
template <class Fn>
auto with_file_size_limit(rlim_t limit, Fn fn) {
  ::signal(SIGXFSZ, SIG_IGN);
  // By default SIGXFSZ ends the process. With the signal ignored, the write returns an error that
  // the code under test can handle.
  rlimit old_limit{};
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Only the soft limit changes. Lowering the hard limit as well would keep an unprivileged
  // process from raising it again afterwards.
  rlimit small = old_limit;
  small.rlim_cur = limit;
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto result = fn();
  // Restored before returning, as any later write in this process, the test's own output included,
  // would otherwise be held to the small limit.
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  ::signal(SIGXFSZ, SIG_DFL);
  return result;
}

TEST(FilesReplace, PutsTheNewBytesInPlaceWithTheirMode) {
  test::TempDir dir;
  const auto target = dir.path() / "program";
  put(target, "old");
  ::chmod(target.c_str(), 0600);
  // This umask tells the access kinds apart: 0666 less 077 is 0600, while 0755 would become 0700
  // and 0640 would become 0600 if the umask were applied to them. The results are only stored
  // until the old umask is back, because a failing ASSERT leaves the test at once.
  const mode_t old_umask = ::umask(077);
  const auto failed = replace(target, "new", Access::Executable);
  const auto made = replace(dir.path() / "fresh", "x", Access::Default);
  // Created under the umask, so it starts as 0600; the chmod, which ignores the umask, then gives
  // it the 0640 that must survive the replacement.
  put(dir.path() / "shared", "old");
  ::chmod((dir.path() / "shared").c_str(), 0640);
  const auto kept = replace(dir.path() / "shared", "new", Access::AsBefore);
  const auto first = replace(dir.path() / "first", "x", Access::AsBefore);
  const auto secret = replace(dir.path() / "secret", "x", Access::Private);
  ::umask(old_umask);

  // An empty result means success; the error is read only when there is one.
  ASSERT_FALSE(failed) << failed->error.message();
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(mode_of(target), 0755u) << "the mode is exact, whatever the umask";
  ASSERT_FALSE(made) << made->error.message();
  EXPECT_EQ(mode_of(dir.path() / "fresh"), 0600u) << "by default, 0666 less the umask";
  ASSERT_FALSE(kept || first || secret);
  EXPECT_EQ(mode_of(dir.path() / "shared"), 0640u) << "the replaced file's own mode, whatever the umask";
  EXPECT_EQ(mode_of(dir.path() / "first"), 0600u) << "nothing to keep: 0666 less the umask";
  EXPECT_EQ(mode_of(dir.path() / "secret"), 0600u);
  // The exact list also shows that no temporary file was left beside the targets.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"first", "fresh", "program", "secret", "shared"}));
}
#else
// On failure the call returns a value with all bits set, which would pass for a hidden file, so
// the failure is reported here.
DWORD attributes_of(const fs::path& file) {
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << utf8_of(file);
  return attributes;
}

// Windows keeps no mode: a replaced file keeps what its attributes say of it
// (hidden, system), and a new one is a plain file.
TEST(FilesReplace, PutsTheNewBytesInPlaceWithTheirAttributes) {
  test::TempDir dir;
  put(dir.path() / "hidden", "old");
  ASSERT_TRUE(::SetFileAttributesW((dir.path() / "hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
  const auto kept = replace(dir.path() / "hidden", "new", Access::AsBefore);
  put(dir.path() / "program", "old");
  const auto executable = replace(dir.path() / "program", "new", Access::Executable);
  const auto made = replace(dir.path() / "fresh", "x", Access::Default);
  const auto secret = replace(dir.path() / "secret", "x", Access::Private);

  ASSERT_FALSE(kept || executable || made || secret);
  EXPECT_EQ(slurp(dir.path() / "hidden"), "new");
  EXPECT_EQ(slurp(dir.path() / "program"), "new");
  EXPECT_EQ(attributes_of(dir.path() / "hidden") & FILE_ATTRIBUTE_HIDDEN, DWORD{FILE_ATTRIBUTE_HIDDEN});
  // Only these two flags are compared, since the system may set others, such as the archive flag,
  // by itself.
  for (const char* name : {"program", "fresh", "secret"}) {
    EXPECT_EQ(attributes_of(dir.path() / name) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), 0u) << name;
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fresh", "hidden", "program", "secret"}));
}
#endif

// Whatever step fails, the target keeps its bytes and the new file is gone.
TEST(FilesReplace, AFailureLeavesTheTargetAndNoNewFile) {
  // One way for replace to fail, with the step that must report it and the portable error
  // expected. The run function gets a freshly filled folder.
  struct Case {
    const char* name;
    std::function<std::optional<ReplaceError>(const fs::path& dir)> run;
    Step step;
    std::errc error;
  };
  const std::string big(128000, 'n');
#ifdef _WIN32
  // Windows names a file on the way to a folder a missing path, and refuses
  // to move a file over a folder as it refuses access.
  constexpr std::errc kFileOnTheWay = std::errc::no_such_file_or_directory;
  constexpr std::errc kOverAFolder = std::errc::permission_denied;
#else
  constexpr std::errc kFileOnTheWay = std::errc::not_a_directory;
  constexpr std::errc kOverAFolder = std::errc::is_a_directory;
#endif
  std::vector<Case> cases = {
      {"the folder is missing",
       [&](const fs::path& dir) { return replace(dir / "missing" / "file", "new", Access::Default); }, Step::Create,
       std::errc::no_such_file_or_directory},
      {"a file stands where the folder belongs",
       [&](const fs::path& dir) { return replace(dir / "file" / "inside", "new", Access::Default); }, Step::Create,
       kFileOnTheWay},
      {"the target is a folder with files",
       [&](const fs::path& dir) { return replace(dir / "folder", "new", Access::Private); }, Step::Rename,
       kOverAFolder},
      // Refused before anything is made: nothing of the folder is touched.
      {"keeping a folder's access",
       [&](const fs::path& dir) { return replace(dir / "folder", "new", Access::AsBefore); }, Step::Create,
       std::errc::is_a_directory},
  };
#ifdef _WIN32
  // The file is made read-only, or held open by another program without
  // leave to delete it, for the replacement only. Where read-only files can
  // be written (test::read_only_files_hold) the read-only cases are left out.
  const auto read_only = [](const fs::path& file, auto fn) {
    // The attribute is taken off again after the call, since Windows refuses to delete a read-only
    // file and the temporary folder has to go.
    EXPECT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    auto result = fn();
    EXPECT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL));
    return result;
  };
  const bool read_only_holds = test::read_only_files_hold();
  if (read_only_holds) {
    // The same obstacle shows at different steps: keeping the old access fails before a new file
    // is made, while the default access fails only when the new file is moved over the old one.
    cases.insert(cases.end(),
                 {
                     {"a read-only file kept as before",
                      [&](const fs::path& dir) {
                        return read_only(dir / "file", [&] { return replace(dir / "file", "new", Access::AsBefore); });
                      },
                      Step::Create, std::errc::permission_denied},
                     {"a read-only file replaced",
                      [&](const fs::path& dir) {
                        return read_only(dir / "file", [&] { return replace(dir / "file", "new", Access::Default); });
                      },
                      Step::Rename, std::errc::permission_denied},
                 });
  } else {
    std::printf("read-only files can be written here (Wine run by root): their cases are left out\n");
  }
  cases.insert(cases.end(), {
                                {"a file held open",
                                 [&](const fs::path& dir) {
                                   // Sharing leaves out FILE_SHARE_DELETE, so while this handle is
                                   // open Windows won't let another file take the name.
                                   const HANDLE held = ::CreateFileW((dir / "file").c_str(), GENERIC_READ,
                                                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                                     OPEN_EXISTING, 0, nullptr);
                                   EXPECT_NE(held, INVALID_HANDLE_VALUE);
                                   auto result = replace(dir / "file", "new", Access::Default);
                                   ::CloseHandle(held);
                                   return result;
                                 },
                                 Step::Rename, std::errc::permission_denied},
                            });
#else
  // Only POSIX limits the size of a process's files, which cuts a write short.
  cases.push_back({"the write is cut short",
                   [&](const fs::path& dir) {
                     // The limit lets 50000 of the 128000 bytes through, so the failure comes
                     // after the new file exists and holds data.
                     return with_file_size_limit(50000, [&] { return replace(dir / "file", big, Access::Default); });
                   },
                   Step::Write, std::errc::file_too_large});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // Each case starts from the same layout: a file to replace and a folder that isn't empty, so
    // neither can be lost unnoticed.
    put(dir.path() / "file", "old");
    fs::create_directory(dir.path() / "folder");
    put(dir.path() / "folder" / "inside", "keep");

    const auto failed = c.run(dir.path());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->step, c.step);
    // Comparing with std::errc matches the system's own code by its meaning, so one expectation
    // serves POSIX and Windows codes.
    EXPECT_EQ(failed->error, c.error) << failed->error.value() << ": " << failed->error.message();
    EXPECT_FALSE(failed->error.message().empty());
    // A failure at Create has no temporary file to name; a failure at Write or Rename must name
    // the one it used.
    EXPECT_EQ(failed->temp.empty(), c.step == Step::Create);
    EXPECT_EQ(slurp(dir.path() / "file"), "old");
    EXPECT_EQ(slurp(dir.path() / "folder" / "inside"), "keep");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"file", "folder"})) << "no new file may be left";
  }
}

TEST(FilesCreateNew, WritesOnlyAFileThatDoesNotExist) {
  test::TempDir dir;
  const auto file = dir.path() / "note.md";
  // A false error code means the file was written. The second call must fail and leave the first
  // text alone.
  EXPECT_FALSE(create_new(file, "first"));
  EXPECT_EQ(create_new(file, "second"), std::errc::file_exists);
  EXPECT_EQ(slurp(file), "first");

  EXPECT_EQ(create_new(dir.path() / "missing" / "note.md", "x"), std::errc::no_such_file_or_directory);
#ifndef _WIN32
  // A write cut short removes the file again: no cut-off file is left (POSIX
  // only: a limit on the size of a process's files cuts it short).
  const auto cut = dir.path() / "cut.md";
  EXPECT_EQ(with_file_size_limit(50000, [&] { return create_new(cut, std::string(128000, 'n')); }),
            std::errc::file_too_large);
#endif
  // Neither the missing folder nor the cut-off file may have appeared.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"note.md"});
}

}  // namespace
}  // namespace orv::files
