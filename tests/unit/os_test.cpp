// The operating-system seam of core as the portable layers see it: folder
// entries and what names are, whole-file reads and replacements, names
// beyond ASCII, the environment, random bytes and the user's folders. Uses
// nothing but the seam and the standard library, so the same cases run
// against every implementation.
#include "core/os.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "core/os_error.h"
#include "support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace orv {
namespace {

namespace fs = std::filesystem;
using files::EntryKind;
using files::Links;

// A fresh folder of the test's own, removed with everything in it.
class Scratch {
 public:
  // Only the low four bits of each byte are used, giving eight hex digits. make_private_folder
  // fails on an existing name, so a clash shows as a test failure and never as a shared folder.
  // EXPECT is needed here because an ASSERT contains a return that a constructor doesn't accept.
  Scratch() {
    std::array<std::byte, 8> random{};
    EXPECT_FALSE(os::random_bytes(random));
    std::string name = "orvane-os-test-";
    for (const std::byte b : random) name += "0123456789abcdef"[static_cast<int>(b) & 15];
    path_ = fs::temp_directory_path() / name;
    EXPECT_FALSE(files::make_private_folder(path_)) << path_;
  }
  ~Scratch() {
    // With an error code, a failed removal can't throw out of the destructor, which would end the
    // process.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

fs::path u8path(std::string_view text) { return files::path_from_utf8(text); }

// Replaces what the file held before. A failing ASSERT leaves only this function; the calling test
// is marked as failed but goes on.
void put(const fs::path& file, std::string_view bytes) {
  ASSERT_FALSE(files::replace(file, bytes, files::Access::Default)) << files::utf8_of(file);
}

// A failed read marks the test as failed and gives "", so the caller can go on. The message after
// << is built only on failure, so error() is not asked of a good result.
std::string read(const fs::path& file) {
  auto bytes = files::read_file(file);
  EXPECT_TRUE(bytes.ok()) << bytes.error();
  return bytes.value_or("");
}

// Sorted because the system lists entries in no fixed order. If the folder can't be opened, the
// failure is recorded and the list stays empty.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  auto folder = files::Folder::open(dir, ec);
  EXPECT_TRUE(folder) << ec.message();
  while (folder) {
    auto entry = folder->next();
    if (!entry) break;
    names.push_back(entry->name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the file's last-write time to the millisecond (libstdc++ sets whole
// seconds on Windows).
void set_modified(const fs::path& file, std::chrono::system_clock::time_point when) {
#ifdef _WIN32
  // FILETIME counts steps of 100 ns from 1601, while system_clock counts from 1970; the constant
  // added is the distance between the two in those steps.
  const auto ticks =
      std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(when.time_since_epoch())
          .count() +
      116444736000000000LL;
  // The count goes in as two halves, the low 32 bits first.
  const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // The right to write attributes is all SetFileTime needs; the content is not opened for writing.
  const HANDLE handle = ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(::SetFileTime(handle, nullptr, nullptr, &time));
  ::CloseHandle(handle);
#else
  // The file clock may have another epoch than the system clock, so the time is converted, not
  // copied.
  fs::last_write_time(file, fs::file_time_type::clock::from_sys(when));
#endif
}

TEST(OsFolder, ReportsEachEntrysKindSizeTimeAndIdentity) {
  Scratch dir;
  const fs::path root = dir.path();
  put(root / "note.md", "hello");
  // The 123 ms at the end would be lost by a seam that keeps whole seconds.
  const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
  set_modified(root / "note.md", when);
  ASSERT_FALSE(files::make_private_folder(root / "sub"));
  put(root / "sub" / "inside.md", "");

  std::error_code ec;
  auto folder = files::Folder::open(root, ec);
  ASSERT_TRUE(folder) << ec.message();
  // Collected into a map because the order of a listing is not fixed.
  std::map<std::string, EntryKind> kinds;
  while (auto entry = folder->next()) kinds[entry->name] = entry->kind;
  EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"note.md", EntryKind::File}, {"sub", EntryKind::Folder}}))
      << "no \".\" or \"..\"";
  EXPECT_FALSE(folder->next()) << "the end stays the end";

  // The listing above has run to its end; looking up a name in the open folder must not depend on
  // where the listing stands.
  const auto note = folder->info("note.md", Links::Own, ec);
  ASSERT_TRUE(note) << ec.message();
  EXPECT_EQ(note->kind, EntryKind::File);
  EXPECT_EQ(note->size, 5u);
  // Rounded down to the millisecond, the precision set above, so finer digits can't upset the
  // comparison.
  EXPECT_EQ(std::chrono::floor<std::chrono::milliseconds>(note->modified), when);
  const auto by_path = files::info(root / "note.md", Links::Follow, ec);
  ASSERT_TRUE(by_path) << ec.message();
  EXPECT_TRUE(by_path->id == note->id) << "one file, one identity";
  EXPECT_EQ(by_path->modified, note->modified);

  auto sub = folder->open_folder("sub", ec);
  ASSERT_TRUE(sub) << ec.message();
  // Identities must differ between a folder and its parent, and between a folder and a file beside
  // it, or the equalities checked here would mean nothing.
  EXPECT_FALSE(sub->id() == folder->id());
  EXPECT_FALSE(sub->id() == note->id);
  // Opened by its full path this time, where sub was opened by name from inside its parent.
  auto again = files::Folder::open(root / "sub", ec);
  ASSERT_TRUE(again) << ec.message();
  EXPECT_TRUE(again->id() == sub->id()) << "one folder, one identity";
  EXPECT_TRUE(files::info(root / "sub", Links::Own, ec)->id == sub->id());
  const auto inside = sub->next();
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->name, "inside.md");
  EXPECT_FALSE(sub->next());

  struct Failure {
    const char* what;
    std::function<bool(std::error_code&)> fails;
    std::errc error;
  };
  // Comparing with std::errc goes through the code's category, so one table serves both systems
  // although their error numbers differ.
  const Failure failures[] = {
      {"a file opened as a folder", [&](std::error_code& e) { return !folder->open_folder("note.md", e); },
       std::errc::not_a_directory},
      {"a missing folder", [&](std::error_code& e) { return !files::Folder::open(root / "missing", e); },
       std::errc::no_such_file_or_directory},
      {"a missing name", [&](std::error_code& e) { return !folder->info("missing", Links::Own, e); },
       std::errc::no_such_file_or_directory},
  };
  for (const Failure& f : failures) {
    std::error_code e;
    EXPECT_TRUE(f.fails(e)) << f.what;
    EXPECT_EQ(e, f.error) << f.what << ": " << e.message();
  }
}

// Links are reported as links, followed on request, and lead to the identity
// of what they point at: a link back up opens the folder it is in.
TEST(OsFolder, LinksAreEntriesOfTheirOwnThatLeadToTheirTargets) {
  Scratch dir;
  const fs::path root = dir.path();
  put(root / "note.md", "hello");
  ASSERT_FALSE(files::make_private_folder(root / "sub"));
  // The link texts are relative and so resolve from root, where the links are, not from the
  // working directory. The last argument is true where the target is a folder, a difference
  // Windows makes when a link is created.
  ORV_MAKE_LINK("note.md", root / "to-note", false);
  ORV_MAKE_LINK("sub", root / "to-sub", true);
  ORV_MAKE_LINK("missing.md", root / "dangling", false);
  ORV_MAKE_LINK(".", root / "loop", true);

  std::error_code ec;
  auto folder = files::Folder::open(root, ec);
  ASSERT_TRUE(folder) << ec.message();
  std::map<std::string, EntryKind> kinds;
  while (auto entry = folder->next()) kinds[entry->name] = entry->kind;
  const std::map<std::string, EntryKind> expected = {
      {"dangling", EntryKind::Link}, {"loop", EntryKind::Link},    {"note.md", EntryKind::File},
      {"sub", EntryKind::Folder},    {"to-note", EntryKind::Link}, {"to-sub", EntryKind::Link},
  };
  EXPECT_EQ(kinds, expected);

  // Each case is looked up twice, by name in the open folder and by full path, and both ways must
  // agree.
  struct Case {
    const char* name;
    Links links;
    std::optional<EntryKind> kind;  // nothing: the lookup fails
  };
  const Case cases[] = {
      {"to-note", Links::Follow, EntryKind::File},  {"to-note", Links::Own, EntryKind::Link},
      {"to-sub", Links::Follow, EntryKind::Folder}, {"to-sub", Links::Own, EntryKind::Link},
      {"dangling", Links::Own, EntryKind::Link},    {"dangling", Links::Follow, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.links == Links::Own ? " (own)" : " (followed)"));
    const auto inside = folder->info(c.name, c.links, ec);
    const auto by_path = files::info(root / c.name, c.links, ec);
    // Both lookups are checked before either is dereferenced: had only one of them failed, reading
    // it below would be undefined.
    ASSERT_EQ(inside.has_value(), c.kind.has_value());
    ASSERT_EQ(by_path.has_value(), c.kind.has_value());
    if (!c.kind) {
      EXPECT_EQ(ec, std::errc::no_such_file_or_directory) << ec.message();
      continue;
    }
    EXPECT_EQ(inside->kind, *c.kind);
    EXPECT_EQ(by_path->kind, *c.kind);
    EXPECT_TRUE(inside->id == by_path->id);
  }
  const auto followed = folder->info("to-note", Links::Follow, ec);
  ASSERT_TRUE(followed);
  // Five is the length of "hello", the target's content; a link's own size would not be that.
  EXPECT_EQ(followed->size, 5u);
  EXPECT_TRUE(followed->id == files::info(root / "note.md", Links::Own, ec)->id);

  auto loop = folder->open_folder("loop", ec);
  ASSERT_TRUE(loop) << ec.message();
  // A walk that follows links can see from this equality that it has come back to a folder it is
  // already in.
  EXPECT_TRUE(loop->id() == folder->id());
  auto sub = folder->open_folder("sub", ec);
  auto to_sub = folder->open_folder("to-sub", ec);
  ASSERT_TRUE(sub && to_sub);
  EXPECT_TRUE(sub->id() == to_sub->id());
}

TEST(OsFiles, ReadLinkGivesTheLinkTextAsItStands) {
  Scratch dir;
  put(dir.path() / "file", "x");
  // The target doesn't exist, so the text can only come from the link itself, neither resolved nor
  // made absolute.
  ORV_MAKE_LINK(fs::path("..") / "elsewhere" / "file", dir.path() / "relative", false);
  std::error_code ec;
  const auto text = files::read_link(dir.path() / "relative", ec);
  ASSERT_TRUE(text) << ec.message();
  EXPECT_EQ(*text, fs::path("..") / "elsewhere" / "file");
  for (const char* plain : {"file", "missing"}) {
    EXPECT_FALSE(files::read_link(dir.path() / plain, ec)) << plain;
    // For a name that is no link, or isn't there, the answer is nothing with a clear error code:
    // that is an answer, not a failure.
    EXPECT_FALSE(ec) << plain << ": " << ec.message();
  }
}

// A folder is made the user's alone only as itself: a file, a missing name
// and a link (even to a folder) are refused, each for its own reason.
TEST(OsFiles, MakeFolderPrivateLooksAtTheNameItself) {
  using Reason = files::PrivateFolderError::Reason;
  Scratch dir;
  const fs::path folder = dir.path() / "folder";
  ASSERT_FALSE(files::make_private_folder(folder));
  // These calls return an error or nothing, so false means success. A folder that is already
  // private is accepted as it is.
  EXPECT_FALSE(files::make_folder_private(folder));
#ifndef _WIN32
  // Owner all, group read and others execute make 0741: both the group's bits and the others' have
  // something to lose.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
  EXPECT_FALSE(files::make_folder_private(folder));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms::owner_all) << "tightened to 0700";
#endif
  put(dir.path() / "file", "x");
  auto refused = files::make_folder_private(dir.path() / "file");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason, Reason::NotFolder);
  refused = files::make_folder_private(dir.path() / "missing");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason, Reason::System);
  // For the reason System, the error field holds the system's own code.
  EXPECT_EQ(refused->error, std::errc::no_such_file_or_directory);

  // The target is a folder that was accepted above, so the refusal can only be due to the link.
  ORV_MAKE_LINK(folder, dir.path() / "link", true);
  refused = files::make_folder_private(dir.path() / "link");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason, Reason::Link);
}

// Names beyond ASCII reach the system as the characters they are: a UTF-8
// text, a path made from it and the names a folder lists agree.
TEST(OsFiles, NamesBeyondAsciiKeepTheirCharacters) {
  Scratch dir;
  const std::string folder_name = "\xc3\xa9";                   // é
  const std::string note_name = "\xe6\x97\xa5\xe6\x9c\xac.md";  // 日本.md
  const fs::path folder = dir.path() / u8path(folder_name);
  ASSERT_FALSE(files::make_private_folder(folder));
  const fs::path note = folder / u8path(note_name);
  put(note, "text");

  // Checked with the standard library and paths from u8 literals, independent of the seam's
  // conversions: two mistakes there that cancel each other out would pass the round trips below.
  EXPECT_TRUE(fs::exists(dir.path() / fs::path(u8"\u00e9") / fs::path(u8"\u65e5\u672c.md")));
  EXPECT_EQ(read(note), "text");
  EXPECT_EQ(files::utf8_of(note.filename()), note_name);
  // The separator must come back as a slash too, also on Windows, where paths prefer the
  // backslash.
  EXPECT_EQ(files::utf8_of(u8path(folder_name + "/" + note_name)), folder_name + "/" + note_name);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{folder_name});
  std::error_code ec;
  auto root = files::Folder::open(dir.path(), ec);
  ASSERT_TRUE(root);
  auto inside = root->open_folder(folder_name, ec);
  ASSERT_TRUE(inside) << ec.message();
  const auto entry = inside->next();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, note_name);
  EXPECT_EQ(inside->info(note_name, Links::Own, ec)->size, 4u);
}

TEST(OsFiles, ReplaceAndCreateSayWhatFailedAndLeaveNothingBehind) {
  Scratch dir;
  const fs::path root = dir.path();
  put(root / "file", "old");
  ASSERT_FALSE(files::make_private_folder(root / "folder"));
  put(root / "folder" / "inside", "keep");

  // The step tells how far a replacement came. In both cases it stops at Create, before a new file
  // exists, so temp has no leftover to name.
  struct Case {
    const char* name;
    fs::path target;
    files::Access access;
    files::Step step;
    std::errc error;
  };
  const Case cases[] = {
      {"the folder is missing", root / "missing" / "file", files::Access::Default, files::Step::Create,
       std::errc::no_such_file_or_directory},
      {"keeping a folder's access", root / "folder", files::Access::AsBefore, files::Step::Create,
       std::errc::is_a_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto failed = files::replace(c.target, "new", c.access);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->step, c.step);
    EXPECT_EQ(failed->error, c.error) << failed->error.message();
    EXPECT_FALSE(failed->error.message().empty());
    EXPECT_TRUE(failed->temp.empty());
  }
  // A folder is never replaced, whatever the access asked for.
  const auto over_folder = files::replace(root / "folder", "new", files::Access::Private);
  ASSERT_TRUE(over_folder);
  // With Private the folder is noticed only at the last step, when the finished file is to take
  // its name; with AsBefore, in the table above, the attempt already ends at Create.
  EXPECT_EQ(over_folder->step, files::Step::Rename);

  // Creating never takes over an existing name, be it a file or a folder.
  EXPECT_EQ(files::create_new(root / "file", "second"), std::errc::file_exists);
  EXPECT_EQ(files::create_new(root / "missing" / "file", "x"), std::errc::no_such_file_or_directory);
  EXPECT_EQ(files::make_private_folder(root / "folder"), std::errc::file_exists);
  // The failed attempts must have left the old contents whole as well.
  EXPECT_EQ(read(root / "file"), "old");
  EXPECT_EQ(read(root / "folder" / "inside"), "keep");
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"file", "folder"})) << "no new file may be left";

  // Replacing works again afterwards, and the read gives the system's reason.
  ASSERT_FALSE(files::replace(root / "file", "new", files::Access::AsBefore));
  EXPECT_EQ(read(root / "file"), "new");
  const auto missing = files::read_file(root / "missing.md");
  ASSERT_FALSE(missing.ok());
  // info is asked about the same missing path to get the system's code, so the expected text
  // follows the system's wording and language and none is written here.
  std::error_code ec;
  EXPECT_FALSE(files::info(root / "missing.md", Links::Own, ec));
  EXPECT_EQ(missing.error(), ec.message());
}

// A null value removes the variable, which is not the same as setting it to "". On Windows the
// process environment is changed directly, and the C runtime's own copy, which getenv reads,
// doesn't follow.
void set_env(const char* name, const char* value) {
#ifdef _WIN32
  const auto wide = [](const char* text) {
    // The length -1 makes the call count the closing zero too, so the string holds one character
    // more than the text; c_str() below ends at that zero.
    std::wstring out(static_cast<size_t>(::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), static_cast<int>(out.size()));
    return out;
  };
  ::SetEnvironmentVariableW(wide(name).c_str(), value ? wide(value).c_str() : nullptr);
#else
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
#endif
}

TEST(OsEnvironment, GivesOneVariableOrAllOfThemInUtf8) {
  const std::string value = "caf\xc3\xa9 \xe6\x97\xa5";
  set_env("ORVANE_OS_TEST", value.c_str());
  set_env("ORVANE_OS_TEST_EMPTY", "");
  set_env("ORVANE_OS_TEST_UNSET", nullptr);

  EXPECT_EQ(os::env("ORVANE_OS_TEST"), value);
  EXPECT_EQ(os::env("ORVANE_OS_TEST_EMPTY"), "") << "set but empty is not unset";
  EXPECT_EQ(os::env("ORVANE_OS_TEST_UNSET"), std::nullopt);
  EXPECT_EQ(os::env(""), std::nullopt);
  // A name can't contain '=', so this must find nothing and not be matched against raw NAME=value
  // text.
  EXPECT_EQ(os::env("ORVANE_OS_TEST=x"), std::nullopt);
#ifdef _WIN32
  EXPECT_EQ(os::env("orvane_os_test"), value) << "Windows names have no letter case";
#endif

  const EnvList all = os::environment();
  const auto find = [&](std::string_view name) {
    return std::find_if(all.begin(), all.end(), [&](const auto& pair) { return pair.first == name; });
  };
  ASSERT_NE(find("ORVANE_OS_TEST"), all.end());
  EXPECT_EQ(find("ORVANE_OS_TEST")->second, value);
  ASSERT_NE(find("ORVANE_OS_TEST_EMPTY"), all.end());
  EXPECT_EQ(find("ORVANE_OS_TEST_EMPTY")->second, "");
  EXPECT_EQ(find("ORVANE_OS_TEST_UNSET"), all.end());
  // Windows keeps hidden entries such as "=C:" for the current folder of each drive; they are no
  // variables and must not be listed.
  for (const auto& [name, v] : all) EXPECT_FALSE(name.empty() || name.find('=') != std::string::npos) << name;

  // The environment belongs to the whole process, so later tests would see what is left here.
  set_env("ORVANE_OS_TEST", nullptr);
  set_env("ORVANE_OS_TEST_EMPTY", nullptr);
}

// A command name through a PATH value: the first folder with a file of that
// name the user may run wins; folders, files nobody may run (POSIX) and
// names with a folder in them do not count.
TEST(OsPrograms, FindsACommandAsTheShellDoes) {
  Scratch dir;
  const fs::path a = dir.path() / "a", b = dir.path() / "b", c = dir.path() / "c";
  for (const auto& folder : {a, b, c}) ASSERT_FALSE(files::make_private_folder(folder));
  const auto run = [](const fs::path& file) {
    ASSERT_FALSE(files::replace(file, "#!/bin/sh\n", files::Access::Executable)) << files::utf8_of(file);
  };
  // Turns "not found" into a text no real path equals, so hits and misses are compared alike and a
  // failure prints readably.
  const auto found = [](std::string_view name, const std::string& path) {
    const auto file = os::find_program(name, path);
    return file ? files::utf8_of(*file) : std::string("<none>");
  };
#ifdef _WIN32
  const std::string sep = ";";
  set_env("PATHEXT", nullptr);  // the default: .COM;.EXE;.BAT;.CMD
  put(a / "tool", "no extension: not what a command runs");
  ASSERT_FALSE(files::make_private_folder(a / "tool.com"));
  run(b / "tool.cmd");
  run(c / "tool.exe");
  // The search must get past a folder that doesn't exist, and must take the quotes off an entry
  // that has them.
  const std::string path = files::utf8_of(dir.path() / "missing") + sep + files::utf8_of(a) + sep + "\"" +
                           files::utf8_of(b) + "\"" + sep + files::utf8_of(c);
  // In folder a, "tool" has no extension and "tool.com" is a folder. Folder b then wins with .CMD
  // although c holds an .EXE, which comes earlier in PATHEXT: the order of folders counts before
  // that of extensions. The extension is spelled as in PATHEXT, hence "tool.CMD".
  EXPECT_EQ(found("tool", path), files::utf8_of(b / "tool.CMD"));
  EXPECT_EQ(found("tool.exe", path), files::utf8_of(c / "tool.exe")) << "an extension of PATHEXT as it stands";
  EXPECT_EQ(found("TOOL.EXE", path), files::utf8_of(c / "TOOL.EXE"));
  set_env("PATHEXT", ".exe");
  EXPECT_EQ(found("tool", path), files::utf8_of(c / "tool.exe"));
  EXPECT_EQ(found("tool.cmd", path), "<none>") << "tool.cmd.exe is asked for";
  set_env("PATHEXT", nullptr);
  // Joined to the search folder, this name would reach a real file, so it is the separator that
  // rules it out.
  EXPECT_EQ(found("b\\tool", files::utf8_of(dir.path())), "<none>");
#else
  const std::string sep = ":";
  put(a / "tool", "nobody may run this");
  // Folders carry execute bits too, so testing those bits alone would take this one for a program.
  ASSERT_FALSE(files::make_private_folder(a / "folder"));
  run(b / "tool");
  run(c / "folder");
  // For "tool" the search passes the missing folder and a file without execute bits in a, and
  // stops in b. For "folder" it passes the folder in a, finds nothing in b and stops in c.
  const std::string path = files::utf8_of(dir.path() / "missing") + sep + files::utf8_of(a) + sep + files::utf8_of(b) +
                           sep + files::utf8_of(c);
  EXPECT_EQ(found("tool", path), files::utf8_of(b / "tool"));
  EXPECT_EQ(found("folder", path), files::utf8_of(c / "folder"));
  // dir/b/tool exists and may be run, so only the rule against separators in a name explains the
  // miss.
  EXPECT_EQ(found("b/tool", files::utf8_of(dir.path())), "<none>");
#endif
  EXPECT_EQ(found("tool", files::utf8_of(a)), "<none>");
  EXPECT_EQ(found("tool", ""), "<none>");
  // An empty name joined to a search folder would give the folder itself, so it must find nothing.
  EXPECT_EQ(found("", path), "<none>");
}

TEST(OsRandom, FillsTheWholeBufferWithFreshBytes) {
  // 1 MiB is enough that a fill working in small pieces must repeat them correctly to reach the
  // end.
  std::vector<std::byte> first(1 << 20), second(1 << 20);
  ASSERT_FALSE(os::random_bytes(first));
  ASSERT_FALSE(os::random_bytes(second));
  EXPECT_NE(first, second);
  // Each end holds random bytes, not the zeros a short fill leaves.
  const auto zeros = [](auto begin, auto end) { return std::count(begin, end, std::byte{0}); };
  // Random bytes hold about 4096 / 256 = 16 zeros here, so 100 is out of reach by chance, while an
  // unfilled stretch would count 4096.
  EXPECT_LT(zeros(first.begin(), first.begin() + 4096), 100);
  EXPECT_LT(zeros(first.end() - 4096, first.end()), 100);
  EXPECT_FALSE(os::random_bytes({})) << "nothing asked, nothing to fail";
}

TEST(OsUserFolders, NameAbsoluteFolders) {
  const os::UserFolders folders = os::user_folders();
  for (const fs::path& folder : {folders.config, folders.data, folders.downloads, folders.home}) {
    // A relative folder would change its meaning with the working directory.
    EXPECT_TRUE(folder.is_absolute()) << files::utf8_of(folder);
  }
}

#ifndef _WIN32
// XDG_DOWNLOAD_DIR as xdg-user-dirs writes it into user-dirs.dirs; the
// default when the file says nothing usable.
TEST(OsUserFolders, DownloadsComeFromUserDirsElseTheHomeFolder) {
  Scratch dir;
  // This folder is never made: the results are compared as text only, so a downloads folder need
  // not exist to be reported.
  const std::string home = (dir.path() / "home").string();
  const std::string config = (dir.path() / "config").string();
  ASSERT_FALSE(files::make_private_folder(config));
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no user-dirs.dirs
    std::string want;
  };
  // Unusable lines lead to the default and not to an error. The last case begins with the wanted
  // name and goes on, so the name must be compared whole.
  const Case cases[] = {
      {"no file", std::nullopt, home + "/Downloads"},
      {"under home", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n",
       home + "/Fetched"},
      {"absolute", "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n", "/srv/downloads"},
      {"escaped quote", "XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"\n", home + "/My \"Files\""},
      {"home itself", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", home},
      {"the last one counts", "XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\n", "/second"},
      {"relative is ignored", "XDG_DOWNLOAD_DIR=\"Downloads2\"\n", home + "/Downloads"},
      {"unclosed is ignored", "XDG_DOWNLOAD_DIR=\"/open\n", home + "/Downloads"},
      {"another name", "XDG_DOWNLOAD_DIRS=\"/not-this\"\n", home + "/Downloads"},
  };
  // Kept as optionals so that a variable that was unset is removed again at the end and not set to
  // "". The loop has no ASSERT of its own, so a failing case still reaches the restoring lines.
  const std::optional<std::string> old_home = os::env("HOME"), old_config = os::env("XDG_CONFIG_HOME");
  set_env("HOME", home.c_str());
  set_env("XDG_CONFIG_HOME", config.c_str());
  for (const Case& c : cases) {
    std::error_code ec;
    // Removing the previous case's file lets the cases stand in any order. On the first pass there
    // is none, which is no error.
    fs::remove(fs::path(config) / "user-dirs.dirs", ec);
    if (c.file) put(fs::path(config) / "user-dirs.dirs", *c.file);
    // Asked anew for each case: the answer must follow the environment and the file as they are
    // now, so it can't be kept from an earlier call.
    EXPECT_EQ(os::user_folders().downloads, c.want) << c.name;
  }
  set_env("HOME", old_home ? old_home->c_str() : nullptr);
  set_env("XDG_CONFIG_HOME", old_config ? old_config->c_str() : nullptr);
}
#endif

TEST(OsError, CodesCompareWithTheStandardConditionsAndCarryTheirText) {
  Scratch dir;
  const std::error_code missing = files::create_new(dir.path() / "missing" / "file", "x");
  ASSERT_TRUE(missing);
  // Categories are told apart by address, so the code must carry the one shared os_category()
  // object.
  EXPECT_EQ(&missing.category(), &os_category());
  // The code holds the system's own number; its category maps that to the portable condition,
  // which is what lets callers compare without knowing the platform.
  EXPECT_EQ(missing, std::errc::no_such_file_or_directory);
  EXPECT_NE(missing, std::errc::file_exists);
  EXPECT_EQ(missing.message(), os_error_text(missing.value()));
  EXPECT_FALSE(missing.message().empty());
  EXPECT_EQ(missing.message().find('\n'), std::string::npos);
  // A number the system has no text for still gets one.
  EXPECT_NE(os_error_text(123456789), "");
}

}  // namespace
}  // namespace orv
