/*
 * Writes lines through the log to a file in a temporary folder and reads them back, to check the
 * text of a line and the size limit applied on opening. The log keeps its open file between calls,
 * so each test opens it, logs, and closes it before reading.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support.h"

namespace orv {
namespace {

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Log, AppendsEveryLevelToTheFile) {
  test::TempDir dir;
  log::set_stdout(false);
  ASSERT_TRUE(log::open_file(dir.path() / "logs", "OrvaneOS.log"));
  log::trace("t", "trace ", 1);
  log::error("t", "error ", 2);
  log::close_file();
  const std::string text = read(dir.path() / "logs" / "OrvaneOS.log");
  EXPECT_NE(text.find("TRACE [t] trace 1"), std::string::npos);
  EXPECT_NE(text.find("ERROR [t] error 2"), std::string::npos);
}

TEST(Log, AFileOverTheLimitIsReplacedAtStart) {
  test::TempDir dir;
  log::set_stdout(false);
  const auto file = dir.path() / "OrvaneOS.log";
  // The limit is inclusive: 40000 old bytes are kept and appended to, 40001 are dropped.
  for (const auto& [size, kept] : {std::pair{40000, true}, std::pair{40001, false}}) {
    std::ofstream(file, std::ios::trunc) << std::string(size, 'x');
    ASSERT_TRUE(log::open_file(dir.path(), "OrvaneOS.log", 40000));
    log::info("t", "started");
    log::close_file();
    const std::string text = read(file);
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the old bytes still lead the file.
    EXPECT_EQ(text.rfind(std::string(size, 'x'), 0) == 0, kept) << size;
    EXPECT_NE(text.find("started"), std::string::npos);
  }
}

}  // namespace
}  // namespace orv
