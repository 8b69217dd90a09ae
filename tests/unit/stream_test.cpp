// Byte streams through the operating-system seam: reads with a deadline,
// waiting on two streams, writing everything to a slow reader, the end of a
// stream and a reader that has gone. Portable: runs on every system.
#include "core/stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace orv {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

Pipe new_pipe() {
  auto pipe = make_pipe();
  EXPECT_TRUE(pipe) << pipe.error();
  return pipe ? std::move(pipe).value() : Pipe{};
}

// One read with the deadline, as text; "<end>", "<timed out>" or "<failed>"
// for the others.
std::string read_some(Stream& stream, Deadline deadline = std::nullopt) {
  char buffer[256];
  const auto read = stream.read(buffer, deadline);
  switch (read.status) {
    case Stream::Status::Data:
      return std::string(buffer, read.size);
    case Stream::Status::End:
      return "<end>";
    case Stream::Status::TimedOut:
      return "<timed out>";
    case Stream::Status::Failed:
      break;
  }
  return "<failed>";
}

std::string read_to_end(Stream& stream) {
  std::string all;
  char buffer[4096];
  for (;;) {
    const auto read = stream.read(buffer);
    if (read.status != Stream::Status::Data) return all;
    all.append(buffer, read.size);
  }
}

TEST(Stream, ADeadlineEndsTheWaitAndTheStreamReadsOnAfterIt) {
  Pipe pipe = new_pipe();
  const auto start = steady_clock::now();
  EXPECT_EQ(read_some(pipe.read, start + milliseconds(100)), "<timed out>");
  EXPECT_GE(steady_clock::now() - start, milliseconds(100)) << "gave up before its deadline";

  ASSERT_FALSE(pipe.write.write_all("after the wait"));
  EXPECT_EQ(read_some(pipe.read, steady_clock::now() + std::chrono::seconds(10)), "after the wait");
  // A deadline already past still takes what is there.
  ASSERT_FALSE(pipe.write.write_all("waiting"));
  EXPECT_EQ(read_some(pipe.read, steady_clock::now() - milliseconds(1)), "waiting");
  EXPECT_EQ(read_some(pipe.read, steady_clock::now()), "<timed out>");
}

TEST(Stream, BytesBeforeTheEndComeFirstAndTheEndStays) {
  Pipe pipe = new_pipe();
  ASSERT_FALSE(pipe.write.write_all("last words"));
  EXPECT_FALSE(pipe.write.close());
  EXPECT_FALSE(pipe.write);
  EXPECT_EQ(read_some(pipe.read), "last words");
  EXPECT_EQ(read_some(pipe.read), "<end>");
  EXPECT_EQ(read_some(pipe.read, steady_clock::now() + milliseconds(50)), "<end>");
}

TEST(Stream, ABlockedReadEndsWhenTheWriterCloses) {
  Pipe pipe = new_pipe();
  std::thread closer([w = std::move(pipe.write)]() mutable {
    std::this_thread::sleep_for(milliseconds(50));
    (void)w.close();
  });
  EXPECT_EQ(read_some(pipe.read), "<end>");
  closer.join();
}

// More than any pipe holds, to a reader that takes small pieces slowly: the
// writer waits for it and every byte arrives in order.
TEST(Stream, WriteAllWaitsForASlowReader) {
  Pipe pipe = new_pipe();
  std::string bytes;
  for (int i = 0; bytes.size() < (size_t{4} << 20); ++i) bytes += std::to_string(i) + ',';
  std::atomic<size_t> taken{0};
  std::string got;
  std::thread reader([&] {
    char buffer[16384];
    for (int pieces = 0;; ++pieces) {
      if (pieces < 20) std::this_thread::sleep_for(milliseconds(5));
      const auto read = pipe.read.read(buffer);
      if (read.status != Stream::Status::Data) return;
      got.append(buffer, read.size);
      taken += read.size;
    }
  });
  EXPECT_FALSE(pipe.write.write_all(bytes));
  // Everything but what the pipe itself holds was taken before the write returned.
  EXPECT_GT(taken.load(), bytes.size() - (size_t{2} << 20));
  EXPECT_FALSE(pipe.write.close());
  reader.join();
  EXPECT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes);
}

TEST(Stream, WritingToAReaderThatIsGoneIsABrokenPipeAndNoSignal) {
  Pipe pipe = new_pipe();
  EXPECT_FALSE(pipe.read.close());
  EXPECT_EQ(pipe.write.write_all("nobody reads this"), std::errc::broken_pipe);
  EXPECT_EQ(pipe.write.write_all(std::string(1 << 20, 'x')), std::errc::broken_pipe);
}

TEST(Stream, WaitingOnTwoSaysWhichHasSomethingToRead) {
  Pipe out = new_pipe();
  Pipe err = new_pipe();
  auto soon = [] { return steady_clock::now() + milliseconds(50); };

  Readable ready = wait_readable(out.read, err.read, soon());
  EXPECT_FALSE(ready.any());
  EXPECT_FALSE(ready.error);

  ASSERT_FALSE(err.write.write_all("on the second"));
  ready = wait_readable(out.read, err.read, soon());
  EXPECT_FALSE(ready.first);
  EXPECT_TRUE(ready.second);
  ready = wait_readable(out.read, err.read, soon());  // still there: nothing was read
  EXPECT_TRUE(ready.second);
  EXPECT_EQ(read_some(err.read, steady_clock::now()), "on the second");

  ASSERT_FALSE(out.write.write_all("on the first"));
  ASSERT_FALSE(err.write.write_all("and the second"));
  ready = wait_readable(out.read, err.read, soon());
  EXPECT_TRUE(ready.first);
  EXPECT_TRUE(ready.second);
  EXPECT_EQ(read_some(out.read, steady_clock::now()), "on the first");
  EXPECT_EQ(read_some(err.read, steady_clock::now()), "and the second");

  // The end counts as something to read; a stream holding nothing is left out.
  (void)out.write.close();
  ready = wait_readable(out.read, err.read, soon());
  EXPECT_TRUE(ready.first);
  EXPECT_FALSE(ready.second);
  EXPECT_EQ(read_some(out.read), "<end>");
  (void)out.read.close();
  ready = wait_readable(out.read, err.read, soon());
  EXPECT_FALSE(ready.any());
  Stream none;
  ready = wait_readable(none, out.read);  // nothing to wait for: at once
  EXPECT_FALSE(ready.any());
  EXPECT_FALSE(ready.error);
}

// A writer on another thread wakes a wait without deadline.
TEST(Stream, WaitingOnTwoWakesForEither) {
  for (const bool first : {true, false}) {
    Pipe a = new_pipe();
    Pipe b = new_pipe();
    std::thread writer([&] {
      std::this_thread::sleep_for(milliseconds(30));
      (void)(first ? a : b).write.write_all("x");
    });
    const Readable ready = wait_readable(a.read, b.read);
    writer.join();
    EXPECT_EQ(ready.first, first);
    EXPECT_EQ(ready.second, !first);
    EXPECT_EQ(read_some(first ? a.read : b.read), "x");
  }
}

TEST(Stream, AnEmptyStreamRefusesAndMovesLeaveNothingBehind) {
  Stream none;
  EXPECT_FALSE(none);
  char buffer[8];
  EXPECT_EQ(none.read(buffer).status, Stream::Status::Failed);
  EXPECT_EQ(none.read(buffer).error, std::errc::bad_file_descriptor);
  EXPECT_EQ(none.write_all("x"), std::errc::bad_file_descriptor);
  EXPECT_FALSE(none.close());

  Pipe pipe = new_pipe();
  EXPECT_EQ(pipe.read.read(std::span<char>()).error, std::errc::invalid_argument);
  Stream moved = std::move(pipe.write);
  EXPECT_FALSE(pipe.write);
  ASSERT_TRUE(moved);
  ASSERT_FALSE(moved.write_all("moved"));
  Stream reader;
  reader = std::move(pipe.read);
  EXPECT_EQ(read_some(reader), "moved");
  { Stream dropped = std::move(moved); }  // closed with its last owner
  EXPECT_EQ(read_to_end(reader), "");
}

}  // namespace
}  // namespace orv
