// The file-descriptor owner and the write-everything loop.
#include "platform/posix/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace orv {
namespace {

std::string read_to_end(int fd) {
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  return all;
}

TEST(UniqueFd, ClosesWhatItHoldsAndHandsItOver) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]);
  {
    UniqueFd write_end(fds[1]);
    UniqueFd moved(std::move(write_end));
    EXPECT_FALSE(write_end);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved.get(), fds[1]);
  }
  EXPECT_EQ(read_to_end(read_end.get()), "");  // its last owner closed the write end
  const int raw = read_end.release();
  EXPECT_FALSE(read_end);
  EXPECT_EQ(::close(raw), 0);
}

// More than a pipe holds, through a non-blocking write end: the writer waits
// for the reader instead of failing with EAGAIN.
TEST(WriteAll, WritesEverythingAlsoToAFullNonBlockingPipe) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  ASSERT_EQ(::fcntl(read_end.get(), F_SETFL, 0), 0);  // the reader blocks
  std::string bytes(1 << 20, 'x');
  bytes.back() = 'y';
  std::string got;
  std::thread reader([&] { got = read_to_end(read_end.get()); });
  EXPECT_FALSE(write_all(write_end.get(), bytes));
  write_end.reset();
  reader.join();
  EXPECT_EQ(got, bytes);
  EXPECT_FALSE(write_all(write_end.get(), ""));  // nothing to write: nothing is tried
}

TEST(WriteAll, GivesTheSystemsError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd write_end(fds[1]);
  ::close(fds[0]);
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  const auto gone = write_all(write_end.get(), "abc");
  ::sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(gone, std::errc::broken_pipe);
  EXPECT_EQ(write_all(-1, "abc"), std::errc::bad_file_descriptor);
}

}  // namespace
}  // namespace orv
