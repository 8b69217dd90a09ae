/*
 * Exercises the file side of the logger: what open_file creates or tightens on disk, when it
 * starts the file over, how the file stays under a cap while records arrive, and how a failed open
 * is reported. A test opens the log in a temporary folder, writes records through the global log
 * functions, closes the file and reads its raw bytes back. The logger is state shared by the whole
 * process, so the LogTest fixture silences standard output before a test, then closes the file and
 * restores output after it.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fstream>
#include <sstream>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "support.h"

namespace orv {
namespace {

// Binary mode keeps line ends as they were written, so sizes and contents compare exactly on
// Windows too. A file that can't be opened reads as an empty string.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A final line without a line break still counts, and a final break adds no empty line: "a\nb" and
// "a\nb\n" both give two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

#ifndef _WIN32
// The mask drops the file type and keeps the permission bits, so the result compares directly with
// 0700 or 0600.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sets the process's umask for the life of the guard.
class UmaskGuard {
 public:
  // umask can't be read without being set; the call that installs the new mask returns the old one
  // for the destructor.
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};
#endif

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { log::set_stdout(false); }
  // Runs also when an ASSERT has ended the test early, so the file is closed before dir is
  // destroyed.
  void TearDown() override {
    log::close_file();
    log::set_stdout(true);
  }
  test::TempDir dir;
};

// The folder's name beyond ASCII, as a user's name may make it.
TEST_F(LogTest, AppendsEveryLevelToTheFile) {
  const auto logs = dir.path() / std::filesystem::path(u8"zo\u00eb") / "logs";
  ASSERT_TRUE(log::open_file(logs, "OrvaneOS.log"));
  log::trace("t", "trace ", 1);
  log::error("t", "error ", 2);
  log::close_file();
  const std::string text = read(logs / "OrvaneOS.log");
  EXPECT_NE(text.find("TRACE [t] trace 1"), std::string::npos);
  EXPECT_NE(text.find("ERROR [t] error 2"), std::string::npos);
  EXPECT_EQ(text.find("WARN"), std::string::npos) << "a folder and a file of its own raise no warning: " << text;
}

TEST_F(LogTest, AFileOverTheLimitIsReplacedAtStart) {
  const auto file = dir.path() / "OrvaneOS.log";
  // The limit itself is still allowed: 40000 bytes are kept, 40001 are replaced.
  for (const auto& [size, kept] : {std::pair{40000, true}, std::pair{40001, false}}) {
    std::ofstream(file, std::ios::trunc) << std::string(size, 'x');
    ASSERT_TRUE(log::open_file(dir.path(), "OrvaneOS.log", {.at_start = 40000}));
    log::info("t", "started");
    log::close_file();
    const std::string text = read(file);
    // With position 0, rfind tries a match at the very start only, so this asks whether the old
    // content still opens the file.
    EXPECT_EQ(text.rfind(std::string(size, 'x'), 0) == 0, kept) << size;
    EXPECT_NE(text.find("started"), std::string::npos);
  }
}

// The folder and the file are the user's alone, whether the program makes
// them or finds them open to everyone (as an older program left them).
TEST_F(LogTest, FolderAndFileArePrivate) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps no mode bits: the log folder has what the user's own data folder passes on";
#else
  // Under 022 a plain 0777 or 0666 creation would end as 0755 or 0644, so 0700 and 0600 can only
  // come from modes the logger asks for itself.
  const UmaskGuard umask(022);
  const auto logs = dir.path() / "share" / "logs";
  const auto file = logs / "OrvaneOS.log";
  ASSERT_TRUE(log::open_file(logs, "OrvaneOS.log"));
  log::close_file();
  EXPECT_EQ(mode_of(logs), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);

  ASSERT_EQ(::chmod(logs.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  std::ofstream(file, std::ios::app) << "earlier\n";
  ASSERT_TRUE(log::open_file(logs, "OrvaneOS.log"));
  log::info("t", "again");
  log::close_file();
  EXPECT_EQ(mode_of(logs), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  const std::string text = read(file);
  EXPECT_EQ(text.rfind("earlier\n", 0), 0u) << "a small file is kept";
  EXPECT_EQ(text.find("WARN"), std::string::npos) << text;
#endif
}

TEST_F(LogTest, AFileThatCannotBeOpenedIsAnErrorAndLoggingGoesOn) {
  // A plain file in the place of a parent folder makes creation fail for every user, root
  // included, which a permission bit would not.
  const auto blocker = dir.path() / std::filesystem::path(u8"not-a-folder-\u00e9");
  std::ofstream(blocker) << "x";
  const Status opened = log::open_file(blocker / "logs", "OrvaneOS.log");
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find(files::utf8_of(blocker / "logs")), std::string::npos) << opened.error();
  EXPECT_NE(opened.error().find("-\xc3\xa9"), std::string::npos) << "the name in UTF-8: " << opened.error();
  log::info("t", "still fine");  // to standard output only, which is off
}

// While running, the file never passes its cap: past it, the older half is
// dropped in place and the newest whole lines stay, in order.
TEST_F(LogTest, TheFileStaysUnderItsCapWhileRunning) {
  constexpr std::uintmax_t kCap = 4000;
  const auto file = dir.path() / "OrvaneOS.log";
  ASSERT_TRUE(log::open_file(dir.path(), "OrvaneOS.log", {.while_running = kCap}));
  std::uintmax_t largest = 0, previous_size = 0;
  int drops = 0;
  for (int i = 0; i < 400; ++i) {
    log::info("t", "record ", i);
    const auto size = std::filesystem::file_size(file);
    largest = std::max(largest, size);
    // Appending only grows the file, so a size below the last one marks a drop.
    if (size < previous_size) {
      ++drops;
      EXPECT_GE(size, kCap / 2 - 100) << "about the newer half stays";
    }
    previous_size = size;
  }
  log::close_file();
  EXPECT_LE(largest, kCap);
  EXPECT_GT(largest, kCap - 100) << "the file fills up to its cap";
  EXPECT_GT(drops, 2);

  const auto lines = lines_of(read(file));
  ASSERT_GT(lines.size(), 3u);
  EXPECT_NE(lines.front().find("INFO [log] older lines dropped: the log file reached 4000 bytes"), std::string::npos)
      << lines.front();
  int previous = -1;
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t at = lines[i].find("INFO [t] record ");
    ASSERT_NE(at, std::string::npos) << "every kept line is whole: " << lines[i];
    const int number = std::stoi(lines[i].substr(at + 16));
    // The first kept number depends on where the last drop fell, so it is only remembered; from
    // then on each must be one higher.
    if (previous >= 0) {
      EXPECT_EQ(number, previous + 1);
    }
    previous = number;
  }
  EXPECT_EQ(previous, 399) << "the newest record is kept";
}

// A record bigger than a quarter of the cap is cut, so one record never
// fills the file; standard output still gets all of it.
TEST_F(LogTest, AHugeRecordIsCutInTheFile) {
  constexpr std::uintmax_t kCap = 4000;
  const auto file = dir.path() / "OrvaneOS.log";
  ASSERT_TRUE(log::open_file(dir.path(), "OrvaneOS.log", {.while_running = kCap}));
  log::info("t", "before");
  // Multi-byte characters: the cut never splits one.
  log::info("t", std::string(2000, 'y'), std::string(3000, '\xC3') /* invalid alone */);
  std::string umlauts;
  for (int i = 0; i < 2000; ++i) umlauts += "\xC3\xBC";
  log::info("t", umlauts);
  log::info("t", "after");
  log::close_file();
  const std::string text = read(file);
  EXPECT_LE(text.size(), kCap);
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_NE(lines[0].find("before"), std::string::npos);
  for (const size_t i : {1u, 2u}) {
    // The 1 is the line break getline took off: with it, a cut record may fill at most 4000 / 4 =
    // 1000 bytes.
    EXPECT_LE(lines[i].size() + 1, kCap / 4);
    EXPECT_NE(lines[i].find(" cut)"), std::string::npos) << lines[i];
  }
  // The message has 2000 + 3000 = 5000 bytes, and the note gives the size before the cut.
  EXPECT_NE(lines[1].find("(record of 5"), std::string::npos) << lines[1];
  EXPECT_TRUE(text::is_valid_utf8(lines[2])) << "cut at a character's boundary";
  EXPECT_NE(lines[3].find("after"), std::string::npos);
}

}  // namespace
}  // namespace orv
